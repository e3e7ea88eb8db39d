// Seeded random and damaged files for the two image loaders. Whatever the text, a load
// stays inside the buffer, ImageLength fits it, and the checksum is the sum of the bytes
// it reports; the ':' loader's result is also compared with a plain model of its rule.
#include "image/FirmwareImage.h"

#include <gtest/gtest.h>

#include "SeededRandom.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ScratchDir.h"

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Random = test::SeededRandom;

std::uint32_t DigitOrZero(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return 0;
}

// The ':' loader's rule written out plainly: "\r\n" reads as "\n"; each ':' starts a
// record of fixed-width fields (count, address, type, count data bytes, checksum);
// a field ends early at a line feed or the end of the text, and what it lacks reads as 0.
struct ModelImage {
    Bytes bytes = Bytes(kImageSize, kErasedByte);
    std::uint32_t length = 0;
};
ModelImage ModelHexLoad(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    std::size_t pos = 0;
    auto field = [&](unsigned width) {
        std::uint32_t value = 0;
        bool ended = false;
        for (unsigned k = 0; k < width; ++k) {
            char c = '\0';
            if (!ended && pos < text.size()) {
                c = text[pos++];
                if (c == '\n') ended = true;
            }
            value = value * 16 + DigitOrZero(c);
        }
        return value;
    };
    ModelImage m;
    while (pos < text.size()) {
        if (text[pos++] != ':') continue;
        const std::uint32_t n = field(2);
        const std::uint32_t a = field(4);
        m.length = std::max(m.length, a + n);
        field(2);
        for (std::uint32_t k = 0; k < n; ++k) m.bytes[a + k] = static_cast<std::uint8_t>(field(2));
        field(2);
    }
    return m;
}

std::string HexDigits(Random& rng, std::uint32_t value, unsigned width) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    const char* digits = rng.Chance(20) ? kLower : kUpper;
    std::string s;
    for (unsigned i = width; i-- > 0;) s += digits[(value >> (4 * i)) & 0xF];
    return s;
}

// One piece of a damaged ':' file.
std::string RandomPiece(Random& rng) {
    switch (rng.Below(8)) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // A record with random, extreme or inconsistent fields, sometimes cut short.
        const std::uint32_t count = rng.Chance(20) ? 0xFF : rng.Below(rng.Chance(50) ? 20 : 256);
        const std::uint32_t address = rng.Chance(25) ? 0xFFFF - rng.Below(4) : rng.Below(0x10000);
        std::string r = ":" + HexDigits(rng, count, 2) + HexDigits(rng, address, 4) + HexDigits(rng, rng.Below(6), 2);
        const std::uint32_t written = rng.Chance(70) ? count : rng.Below(count + 4);
        for (std::uint32_t k = 0; k < written; ++k) r += HexDigits(rng, rng.Below(256), 2);
        r += HexDigits(rng, rng.Below(256), 2);
        if (rng.Chance(20)) r.resize(rng.Below(static_cast<std::uint32_t>(r.size())));
        return r;
    }
    case 4: {
        static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n", ""};
        return kEnds[rng.Below(6)];
    }
    case 5: return std::string(1 + rng.Below(3), '\0');
    case 6: return ":";
    default: {
        std::string s;
        for (std::uint32_t i = rng.Below(12); i > 0; --i) s += rng.Char();
        return s;
    }
    }
}

// Whether FirmwareImage[from ..] all hold `value`; memcmp keeps the sanitizer build quick.
bool ImageHoldsFrom(std::uint32_t from, std::uint8_t value) {
    static std::uint8_t same[kImageSize];
    std::memset(same, value, sizeof same);
    return std::memcmp(FirmwareImage + from, same, kImageSize - from) == 0;
}

void ExpectConsistent(std::uint16_t checksum, const LoadResult& result) {
    ASSERT_LE(ImageLength, kImageSize);
    EXPECT_EQ(result.length, ImageLength);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < ImageLength; ++i) sum += FirmwareImage[i];
    EXPECT_EQ(checksum, static_cast<std::uint16_t>(sum));
    EXPECT_TRUE(ImageHoldsFrom(ImageLength, kErasedByte)) << "a byte beyond ImageLength was written";
}

class FirmwareImageRobustnessTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"tavric-imagefuzz-"};
};

TEST_F(FirmwareImageRobustnessTest, HexFieldValueReadsEveryCharacter) {
    Random rng(0x5EED0101);
    for (int iteration = 0; iteration < 5000; ++iteration) {
        const unsigned count = rng.Below(9);
        // Exact size: the function may read `count` characters and no more.
        const std::unique_ptr<char[]> chars(new char[count == 0 ? 1 : count]);
        std::uint32_t expected = 0;
        for (unsigned i = 0; i < count; ++i) {
            static const char kMix[] = "0123456789abcdefABCDEFgG:\r\n ";
            chars[i] = rng.Chance(70) ? kMix[rng.Below(sizeof kMix)] : rng.Char();  // the terminator too
            expected = expected * 16 + DigitOrZero(chars[i]);
        }
        ASSERT_EQ(HexFieldValue(chars.get(), count), expected) << "iteration " << iteration;
    }
}

TEST_F(FirmwareImageRobustnessTest, DamagedHexTextStaysInsideTheBuffer) {
    Random rng(0x5EED0102);
    const std::string path = (scratch_.Path() / "fuzz.hex").string();
    for (int iteration = 0; iteration < 600; ++iteration) {
        SCOPED_TRACE(iteration);
        std::string text;
        const std::uint32_t pieces = rng.Chance(3) ? 150 : 1 + rng.Below(12);
        for (std::uint32_t i = 0; i < pieces; ++i) text += RandomPiece(rng);
        // A few characters of damage anywhere.
        for (std::uint32_t i = text.empty() ? 0 : rng.Below(3); i > 0; --i)
            text[rng.Below(static_cast<std::uint32_t>(text.size()))] = rng.Char();
        scratch_.Write("fuzz.hex", text);

        LoadResult result;
        const std::uint16_t checksum = LoadHexFile(path, &result);
        ASSERT_EQ(result.status, LoadStatus::Loaded);
        EXPECT_FALSE(result.readError);
        ExpectConsistent(checksum, result);
        const ModelImage model = ModelHexLoad(text);
        ASSERT_EQ(ImageLength, model.length);
        ASSERT_EQ(std::memcmp(model.bytes.data(), FirmwareImage, kImageSize), 0);
    }
}

TEST_F(FirmwareImageRobustnessTest, BinaryFilesOfAnySizeAreTakenUpToTheBuffer) {
    Random rng(0x5EED0103);
    const std::string path = (scratch_.Path() / "fuzz.bin").string();
    std::vector<std::uint32_t> sizes = {
        0, 1, 255, 256, 257, kImageSize - 1, kImageSize, kImageSize + 1, kImageSize + 300};
    for (int i = 0; i < 150; ++i) sizes.push_back(rng.Below(3000));
    for (const std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng.Char());
        scratch_.Write("fuzz.bin", bytes);
        LoadResult result;
        const std::uint16_t checksum = LoadBinFile(path, &result);
        ASSERT_EQ(result.status, LoadStatus::Loaded);
        ExpectConsistent(checksum, result);
        ASSERT_EQ(ImageLength, std::min(size, kImageSize));
        EXPECT_EQ(result.truncated, size > kImageSize);
        if (ImageLength != 0) {
            EXPECT_EQ(std::memcmp(bytes.data(), FirmwareImage, ImageLength), 0);
        }
    }
}

// Any name, existing or not: the loader the name picks runs, or nothing is touched.
TEST_F(FirmwareImageRobustnessTest, AnyPathLoadsWithItsLoaderOrNotAtAll) {
    Random rng(0x5EED0104);
    static const char* const kNames[] = {"a.hex", "a.HEX", "a.bin", "a.BIN", "a.txt", "a.h", "hb", "b",
                                         "h",     "x",     ".hex",  "a.hx",  "a.bx",  "ab",  "ha", "a.hexe"};
    for (int iteration = 0; iteration < 300; ++iteration) {
        SCOPED_TRACE(iteration);
        const std::string name = kNames[rng.Below(std::size(kNames))];
        const bool exists = rng.Chance(60);
        const std::string path = (scratch_.Path() / name).string();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::string text;
        if (exists) {
            for (std::uint32_t i = 1 + rng.Below(6); i > 0; --i) text += RandomPiece(rng);
            scratch_.Write(name, text);
        }
        std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), std::uint8_t{0x5A});
        ImageLength = 0x777;

        LoadResult result;
        const std::uint16_t checksum = LoadImageFile(path, &result);
        const ImageLoader loader = ChooseLoader(path);
        if (loader == ImageLoader::None) {
            EXPECT_EQ(result.status, LoadStatus::NoLoader);
            EXPECT_EQ(checksum, 0);
            EXPECT_EQ(ImageLength, 0x777u);
            EXPECT_TRUE(ImageHoldsFrom(0, 0x5A));
            continue;
        }
        if (!exists) {
            EXPECT_EQ(result.status, LoadStatus::NotOpened);
            EXPECT_EQ(checksum, 0);
            EXPECT_EQ(ImageLength, 0x777u);
            continue;
        }
        ASSERT_EQ(result.status, LoadStatus::Loaded);
        ExpectConsistent(checksum, result);
        if (loader == ImageLoader::Bin) {
            EXPECT_EQ(ImageLength, text.size());
        } else {
            EXPECT_EQ(ImageLength, ModelHexLoad(text).length);
        }
    }
}

}  // namespace
}  // namespace tavric
