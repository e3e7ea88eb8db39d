#include "image/FirmwareImage.h"
#include "image/ImageState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"

namespace tavric {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class FirmwareImageTest : public ::testing::Test {
protected:
    test::ScratchDir scratch{"tavric_image_"};
    const fs::path& dir = scratch.Path();
    void SetUp() override {
        ResetImageState();
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0x00);
        ImageLength = 0x1234;
    }
    std::string Write(const std::string& name, const std::string& content) { return scratch.Write(name, content); }
    std::string WriteBytes(const std::string& name, const Bytes& content) {
        return Write(name, std::string(content.begin(), content.end()));
    }
    static std::uint16_t Sum(std::uint32_t from, std::uint32_t to) {
        std::uint32_t s = 0;
        for (std::uint32_t i = from; i < to; ++i) s += FirmwareImage[i];
        return static_cast<std::uint16_t>(s);
    }
    static bool AllErasedFrom(std::uint32_t from) {
        return std::all_of(FirmwareImage + from, FirmwareImage + kImageSize, [](std::uint8_t b) { return b == 0xFF; });
    }
};

TEST(HexFieldValue, DigitsOfEitherCaseAndZeroForAnythingElse) {
    struct {
        const char* text;
        unsigned count;
        std::uint32_t value;
    } cases[] = {{"1F", 2, 0x1F}, {"ff", 2, 0xFF},  {"aB", 2, 0xAB}, {"0010", 4, 0x0010}, {"FFFF", 4, 0xFFFF},
                 {"G1", 2, 0x01}, {"1\n", 2, 0x10}, {"zz", 2, 0x00}, {"9", 1, 9},         {"", 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(HexFieldValue(c.text, c.count), c.value) << c.text;
    const char withNul[4] = {'1', '\0', '2', '3'};  // all positions are consumed, past a terminator too
    EXPECT_EQ(HexFieldValue(withNul, 4), 0x1023u);
}

TEST_F(FirmwareImageTest, BinaryFileOfFiveBytes) {
    LoadResult r;
    EXPECT_EQ(LoadBinFile(WriteBytes("a.bin", {1, 2, 3, 4, 5}), &r), 0x000F);
    EXPECT_EQ(ImageLength, 5u);
    EXPECT_EQ(Bytes(FirmwareImage, FirmwareImage + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_TRUE(AllErasedFrom(5));
    EXPECT_EQ(r.status, LoadStatus::Loaded);
    EXPECT_EQ(r.length, 5u);
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(ImageChecksum(), 0x000F);
}

TEST_F(FirmwareImageTest, BinaryFileLargerThanTheBufferIsCutAndSaysSo) {
    struct {
        std::size_t size;
        bool truncated;
    } cases[] = {{300000, true}, {kImageSize, false}, {kImageSize + 1, true}, {kImageSize - 1, false}};
    for (const auto& c : cases) {
        Bytes data(c.size);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
        std::uint32_t expected = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(c.size, kImageSize); ++i) expected += data[i];
        LoadResult r;
        EXPECT_EQ(LoadBinFile(WriteBytes("big.bin", data), &r), static_cast<std::uint16_t>(expected)) << c.size;
        EXPECT_EQ(ImageLength, std::min<std::size_t>(c.size, kImageSize));
        EXPECT_TRUE(std::equal(FirmwareImage, FirmwareImage + ImageLength, data.begin()));
        EXPECT_EQ(r.truncated, c.truncated) << c.size;
    }
}

#ifdef __GLIBC__
// A stream that delivers 100 bytes, then fails one read, then goes on: the byte at
// position p is p * 7 + (p >> 9), up to `size` bytes in all.
struct StutteringStream {
    std::size_t size = 0;
    std::size_t pos = 0;
    int reads = 0;
    static std::uint8_t At(std::size_t p) { return static_cast<std::uint8_t>(p * 7 + (p >> 9)); }
    static ssize_t Read(void* cookie, char* buffer, std::size_t n) {
        auto& s = *static_cast<StutteringStream*>(cookie);
        if (++s.reads == 2) return -1;
        if (s.reads == 1) n = std::min<std::size_t>(n, 100);
        n = std::min(n, s.size - s.pos);
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(At(s.pos++));
        return static_cast<ssize_t>(n);
    }
};
#endif

TEST_F(FirmwareImageTest, ShortReadsBeforeTheEndStayInsideTheBuffer) {
#ifdef __GLIBC__
    StutteringStream source;
    source.size = kImageSize + 1000;
    std::FILE* file =
        fopencookie(&source, "rb", cookie_io_functions_t{&StutteringStream::Read, nullptr, nullptr, nullptr});
    ASSERT_NE(file, nullptr);
    LoadResult r;
    const std::uint16_t sum = LoadBinStream(file, &r);
    std::fclose(file);
    EXPECT_EQ(ImageLength, kImageSize);
    EXPECT_EQ(r.length, kImageSize);
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.readError);
    std::uint32_t expected = 0;
    bool same = true;
    for (std::uint32_t i = 0; i < kImageSize; ++i) {
        expected += StutteringStream::At(i);
        same = same && FirmwareImage[i] == StutteringStream::At(i);
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(sum, static_cast<std::uint16_t>(expected));
#else
    GTEST_SKIP() << "needs a C library with custom streams";
#endif
}

TEST_F(FirmwareImageTest, EmptyAndUnopenableFilesAreToldApart) {
    LoadResult r;
    EXPECT_EQ(LoadBinFile(Write("empty.bin", ""), &r), 0);
    EXPECT_EQ(r.status, LoadStatus::Loaded);
    EXPECT_EQ(ImageLength, 0u);
    EXPECT_TRUE(AllErasedFrom(0));

    for (auto load : {&LoadBinFile, &LoadHexFile}) {
        ImageLength = 77;
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0x12);
        EXPECT_EQ(load((dir / "missing.bin").string(), &r), 0);
        EXPECT_EQ(r.status, LoadStatus::NotOpened);
        EXPECT_EQ(r.length, 77u);
        EXPECT_EQ(ImageLength, 77u);  // kept, while the buffer is erased
        EXPECT_TRUE(AllErasedFrom(0));
    }
    EXPECT_EQ(LoadHexFile(Write("none.hex", "no records here\r\n"), &r), 0);
    EXPECT_EQ(r.status, LoadStatus::Loaded);
    EXPECT_EQ(ImageLength, 0u);
}

TEST_F(FirmwareImageTest, ADirectoryIsNeverALoadedFile) {
    // Some systems open a directory and fail its reads, others refuse to open it.
    for (auto load : {&LoadBinFile, &LoadHexFile}) {
        LoadResult r;
        EXPECT_EQ(load(dir.string(), &r), 0);
        EXPECT_TRUE(r.status == LoadStatus::NotOpened || (r.status == LoadStatus::Loaded && r.readError));
        EXPECT_TRUE(r.status == LoadStatus::NotOpened || ImageLength == 0);
    }
}

struct HexCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;  // offsets that must hold a value
    std::uint32_t length;
    std::int32_t checksum;  // -1: the sum of the loaded range, checked independently
};
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexFileTest : public FirmwareImageTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexFileTest, LoadsAsTheRecordsSay) {
    const HexCase& c = GetParam();
    LoadResult r;
    const std::uint16_t sum = LoadHexFile(Write("f.hex", c.text), &r);
    EXPECT_EQ(r.status, LoadStatus::Loaded);
    EXPECT_EQ(ImageLength, c.length);
    for (const auto& [offset, value] : c.bytes) EXPECT_EQ(FirmwareImage[offset], value) << std::hex << offset;
    EXPECT_EQ(sum, c.checksum >= 0 ? static_cast<std::uint16_t>(c.checksum) : Sum(0, c.length));
    EXPECT_EQ(sum, ImageChecksum());
    EXPECT_TRUE(AllErasedFrom(std::max<std::uint32_t>(c.length, 0x10100)));
}

std::string MaxRecord() {
    std::string s = ":FFFFFF00";
    for (int i = 0; i < 255; ++i) s += "5A";
    return s + "00\n";
}

// One case per row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, HexFileTest,
    ::testing::Values(
        HexCase{"DataAndEndRecord", ":0300100041424327\n:00000001FF\n", {{0x0F, 0xFF}, {0x10, 0x41}, {0x11, 0x42}, {0x12, 0x43}}, 0x13, 0x10B6},
        HexCase{"CarriageReturnLineFeed", ":0300100041424327\r\n:00000001FF\r\n", {{0x10, 0x41}, {0x12, 0x43}}, 0x13, 0x10B6},
        HexCase{"WrongRecordChecksum", ":0300100041424300\n:00000001FF\n", {{0x10, 0x41}, {0x12, 0x43}}, 0x13, 0x10B6},
        HexCase{"UpperCaseDigits", ":03001000ABCDEF00\n", {{0x10, 0xAB}, {0x11, 0xCD}, {0x12, 0xEF}}, 0x13, 0x1257},
        HexCase{"LowerCaseDigits", ":03001000abcdef00\n", {{0x10, 0xAB}, {0x11, 0xCD}, {0x12, 0xEF}}, 0x13, 0x1257},
        HexCase{"LaterRecordOverwrites", ":02000000AABB99\n:01000000CC33\n", {{0, 0xCC}, {1, 0xBB}}, 2, 0x0187},
        HexCase{"RecordsInAnyOrder", ":01002000EEF1\n:01000000CC33\n", {{0, 0xCC}, {0x20, 0xEE}}, 0x21, -1},
        HexCase{"HighestAddress", MaxRecord(), {{0xFFFE, 0xFF}, {0xFFFF, 0x5A}, {0x100FD, 0x5A}, {0x100FE, 0xFF}}, 0x100FE, -1},
        HexCase{"ExtendedAddressRecordIsStoredAsData", ":020000040000FA\n", {{0, 0x00}, {1, 0x00}, {2, 0xFF}}, 2, 0},
        HexCase{"ExtendedAddressBytesOverwrittenByData", ":020000040000FA\n:0400000001020304F2\n", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 4, 10},
        HexCase{"NoColonAtAll", "0300100041424327\nhello\n", {{0, 0xFF}}, 0, 0},
        HexCase{"TextBetweenRecordsIsSkipped", "junk:01000000AB54 tail\r\n\r\nmore:01000100CD00", {{0, 0xAB}, {1, 0xCD}}, 2, 0x178},
        // A line end inside a record ends the field; the record goes on on the next line.
        HexCase{"LineFeedInsideARecord", ":0300100041\n4243\n27\n", {{0x10, 0x41}, {0x11, 0x00}, {0x12, 0x42}}, 0x13, -1},
        // A field cut short counts its missing characters as 0, never as characters of
        // the field read before it (here the 'F' of the first record's address).
        HexCase{"ShortAddressFieldGetsNoStaleDigits", ":01000F00AA00\n:011\n00BB00\n", {{0x0F, 0xAA}, {0x1000, 0xBB}, {0x100F, 0xFF}}, 0x1001, -1},
        HexCase{"FieldCutByTheEndOfTheFile", ":0100A", {{0xA0, 0x00}}, 0xA1, -1},
        HexCase{"LoneCarriageReturnIsACharacter", ":01000000\rA00\n", {{0, 0x0A}}, 1, 0x0A}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(FirmwareImageTest, LargestHexFileFillsSixtyFourKilobytes) {
    std::string text;
    std::uint32_t sum = 0;
    for (std::uint32_t a = 0; a < 0x10000; a += 16) {
        char head[16];
        std::snprintf(head, sizeof head, ":10%04X00", a);
        text += head;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const auto b = static_cast<std::uint8_t>((a + i) * 13 + (a >> 8));
            sum += b;
            std::snprintf(head, sizeof head, "%02x", b);
            text += head;
        }
        text += "00\r\n";
    }
    text += ":00000001FF\r\n";
    EXPECT_EQ(LoadHexFile(Write("max.hex", text)), static_cast<std::uint16_t>(sum));
    EXPECT_EQ(ImageLength, 0x10000u);
    EXPECT_EQ(FirmwareImage[0x1234], static_cast<std::uint8_t>(0x1234 * 13 + 0x12));
}

TEST_F(FirmwareImageTest, LoaderChosenByTheThirdLastCharacter) {
    struct {
        const char* path;
        ImageLoader loader;
    } cases[] = {{"x.H00", ImageLoader::Hex}, {"x.hex", ImageLoader::Hex},  {"x.BIN", ImageLoader::Bin},
                 {"x.bin", ImageLoader::Bin}, {"x.txt", ImageLoader::None}, {"hb", ImageLoader::Hex},
                 {"b", ImageLoader::Bin},     {"ab", ImageLoader::None},    {"", ImageLoader::None},
                 {"x.b", ImageLoader::None}};
    for (const auto& c : cases) EXPECT_EQ(ChooseLoader(c.path), c.loader) << c.path;
}

TEST_F(FirmwareImageTest, LoadImageFileRunsTheChosenLoaderOrNone) {
    const std::string hex = Write("u.H00", ":0300100041424327\n");
    const std::string bin = Write("u.BIN", ":03");  // binary: the characters themselves
    const std::string txt = Write("u.txt", "\x01\x02");
    LoadResult r;
    EXPECT_EQ(LoadImageFile(hex, &r), 0x10B6);
    EXPECT_EQ(ImageLength, 0x13u);
    EXPECT_EQ(LoadImageFile(bin, &r), ':' + '0' + '3');
    EXPECT_EQ(ImageLength, 3u);
    FirmwareImage[0] = 0x42;
    EXPECT_EQ(LoadImageFile(txt, &r), 0);
    EXPECT_EQ(r.status, LoadStatus::NoLoader);
    EXPECT_EQ(ImageLength, 3u);
    EXPECT_EQ(FirmwareImage[0], 0x42);  // untouched
}

TEST_F(FirmwareImageTest, ChecksumOfNothingIsZero) {
    ImageLength = 0;
    EXPECT_EQ(ImageChecksum(), 0);
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), 0xFF);
    ImageLength = kImageSize;
    EXPECT_EQ(ImageChecksum(), static_cast<std::uint16_t>(0xFFu * kImageSize));
}

}  // namespace
}  // namespace tavric
