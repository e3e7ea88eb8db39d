// Seeded damage to valid update files. A file that is accepted must load to exactly
// what it means as Intel HEX with 16-bit addresses (a small independent reader below
// says what that is); a refused one must leave the image buffer as it was.
#include "image/UpdateFile.h"

#include <gtest/gtest.h>

#include "SeededRandom.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "image/FirmwareImage.h"

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Random = test::SeededRandom;

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Standard Intel HEX with 16-bit addresses: one record per line, blanks around it
// tolerated; data records store their bytes at (offset + i) mod 64K; extended address
// records must carry 0 here; start address records carry no data; the end record ends
// the file. Empty optional: not a complete file of that kind.
std::optional<Bytes> ReferenceIntelHex(const std::string& text) {
    Bytes memory(0x10000, kErasedByte);
    std::vector<bool> written(0x10000, false);
    std::size_t extent = 0;
    std::size_t start = 0;
    // A byte-order mark before the first record.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    while (start <= text.size()) {
        // LF, CRLF and a lone CR each end a line.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t' || line[first] == '\r')) ++first;
        line.erase(0, first);
        if (line.empty()) continue;
        if (line[0] != ':' || line.size() % 2 == 0 || line.size() < 11) return std::nullopt;
        Bytes b;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            b.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        if (b.size() != 5u + b[0]) return std::nullopt;
        unsigned sum = 0;
        for (std::uint8_t x : b) sum += x;
        if ((sum & 0xFF) != 0) return std::nullopt;
        const unsigned offset = b[1] * 256u + b[2];
        switch (b[3]) {
        case 0x00:
            for (unsigned i = 0; i < b[0]; ++i) {
                const unsigned at = (offset + i) & 0xFFFF;
                memory[at] = b[4 + i];
                written[at] = true;
                extent = std::max<std::size_t>(extent, at + 1);
            }
            break;
        case 0x01:
            if (b[0] != 0) return std::nullopt;
            return Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(extent));
        case 0x02:
        case 0x04:
            if (b[0] != 2 || b[4] != 0 || b[5] != 0) return std::nullopt;
            break;
        case 0x03:
        case 0x05: break;
        default: return std::nullopt;
        }
    }
    return std::nullopt;  // no end record: cut short
}

std::string Hex2(std::uint32_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(v >> 4) & 0xF], kDigits[v & 0xF]};
}

// A record with a correct checksum; `count` may differ from the data's size.
std::string Record(std::uint32_t count, std::uint32_t address, std::uint32_t type, const Bytes& data) {
    std::string r = ":" + Hex2(count) + Hex2(address >> 8) + Hex2(address) + Hex2(type);
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    for (std::uint8_t b : data) {
        r += Hex2(b);
        sum += b;
    }
    return r + Hex2((0x100 - (sum & 0xFF)) & 0xFF);
}

Bytes RandomData(Random& rng, std::uint32_t n) {
    Bytes d(n);
    for (auto& b : d) b = rng.Byte();
    return d;
}

std::vector<std::string> ValidFile(Random& rng) {
    std::vector<std::string> lines;
    // The loader stores an address record's two bytes at 0 like data, so a file with
    // one is only taken when data at 0 follows it.
    if (rng.Chance(30)) {
        lines.push_back(rng.Chance(50) ? ":020000040000FA" : ":020000020000FC");
        const std::uint32_t n = 2 + rng.Below(16);
        lines.push_back(Record(n, 0, 0, RandomData(rng, n)));
    }
    for (std::uint32_t i = 1 + rng.Below(10); i > 0; --i) {
        const std::uint32_t n = 1 + rng.Below(32);
        const std::uint32_t address = rng.Chance(20) ? 0x10000 - n - rng.Below(8) : rng.Below(0x10000 - n);
        lines.push_back(Record(n, address, 0, RandomData(rng, n)));
    }
    lines.push_back(":00000001FF");
    return lines;
}

// A record with random, often extreme fields and a correct checksum.
std::string RandomRecord(Random& rng) {
    static const std::uint32_t kTypes[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 0xFF};
    const std::uint32_t type = kTypes[rng.Below(10)];
    const std::uint32_t count = rng.Chance(30) ? rng.Below(3) : rng.Below(40);
    const std::uint32_t address = rng.Chance(40) ? 0x10000 - rng.Below(40) : rng.Below(0x10000);
    const std::uint32_t actual = rng.Chance(85) ? count : rng.Below(count + 3);
    return Record(count, address & 0xFFFF, type, RandomData(rng, actual));
}

char RandomChar(Random& rng) {
    static const char kMix[] = "0123456789ABCDEFabcdef:\r\n \t";
    return rng.Chance(75) ? kMix[rng.Below(sizeof kMix - 1)] : static_cast<char>(rng.Byte());
}

std::string Damaged(Random& rng, std::vector<std::string> lines) {
    for (std::uint32_t i = rng.Below(3); i > 0; --i) {
        const std::uint32_t at = rng.Below(static_cast<std::uint32_t>(lines.size()));
        switch (rng.Below(6)) {
        case 0: lines.insert(lines.begin() + at, RandomRecord(rng)); break;
        case 5: lines.insert(lines.begin() + at, Record(0, rng.Below(0x10000), 0, {})); break;  // carries nothing
        case 1: lines[at] = RandomRecord(rng); break;
        case 2: lines.erase(lines.begin() + at); break;
        case 3: lines.insert(lines.begin() + at, lines[rng.Below(static_cast<std::uint32_t>(lines.size()))]); break;
        default: std::swap(lines[at], lines[rng.Below(static_cast<std::uint32_t>(lines.size()))]); break;
        }
        if (lines.empty()) break;
    }
    std::string text;
    for (const std::string& line : lines) text += line + (rng.Chance(50) ? "\r\n" : "\n");
    if (rng.Chance(20) && !text.empty()) text.pop_back();
    for (std::uint32_t i = rng.Chance(40) ? 1 + rng.Below(2) : 0; i > 0 && !text.empty(); --i) {
        const std::uint32_t at = rng.Below(static_cast<std::uint32_t>(text.size()));
        switch (rng.Below(4)) {
        case 0: text[at] = RandomChar(rng); break;
        case 1: text.erase(at, 1); break;
        case 2: text.insert(text.begin() + at, RandomChar(rng)); break;
        default: text.resize(at); break;
        }
    }
    return text;
}

class UpdateFileRobustnessTest : public ::testing::Test {
protected:
    void Preset() {
        std::memset(FirmwareImage, 0x5A, sizeof FirmwareImage);
        ImageLength = 0x1234;
    }
    static bool Untouched() {
        static std::uint8_t preset[kImageSize];
        std::memset(preset, 0x5A, sizeof preset);
        return ImageLength == 0x1234 && std::memcmp(FirmwareImage, preset, kImageSize) == 0;
    }
    UpdateFileCheck Load(const std::string& text) {
        scratch_.Write("TR1.hex", text);
        const UpdateFileCandidate candidate = FindUpdateFile(scratch_.Path().string(), "TR1");
        EXPECT_TRUE(candidate.found);
        Preset();
        return LoadUpdateFile(candidate);
    }
    // An accepted file holds exactly its Intel HEX meaning, followed by nothing but
    // erased bytes (what the flash holds there after the erase anyway).
    static void ExpectMeaning(const std::string& text) {
        const std::optional<Bytes> meaning = ReferenceIntelHex(text);
        ASSERT_TRUE(meaning.has_value()) << "accepted a file that is not complete Intel HEX";
        ASSERT_GE(ImageLength, meaning->size());
        ASSERT_LE(ImageLength, 0x10000u);
        ASSERT_EQ(std::memcmp(FirmwareImage, meaning->data(), meaning->size()), 0);
        for (std::size_t i = meaning->size(); i < ImageLength; ++i) ASSERT_EQ(FirmwareImage[i], kErasedByte) << i;
    }

    test::ScratchDir scratch_{"tavric-updatefuzz-"};
};

TEST_F(UpdateFileRobustnessTest, ValidFilesAreAcceptedAsTheyRead) {
    Random rng(0x5EED0201);
    for (int iteration = 0; iteration < 150; ++iteration) {
        SCOPED_TRACE(iteration);
        std::string text;
        for (const std::string& line : ValidFile(rng)) text += line + (rng.Chance(50) ? "\r\n" : "\n");
        const UpdateFileCheck check = Load(text);
        ASSERT_EQ(check.verdict, UpdateFileVerdict::Ready) << check.problem << "\n" << text;
        ExpectMeaning(text);
    }
}

// The two kinds of record the damage first turned up, kept as fixed cases.
TEST_F(UpdateFileRobustnessTest, RecordsWhoseMeaningTheLoaderCannotHoldAreRefused) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        // 4 bytes at FFFE: the last two belong at 0000, not at 10000.
        {":04FFFE0001020304F5\n:00000001FF\n", "data past the 64K range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UpdateFileCheck check = Load(c.text);
        EXPECT_EQ(check.verdict, UpdateFileVerdict::NotIntelHex);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_TRUE(Untouched());
    }
    // An empty record inside the data changes nothing and is taken.
    ASSERT_EQ(Load(":0400000001020304F2\n:00000200FE\n:00000001FF\n").verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, 4u);
    // No bytes at 1000: the loader pads the 4 bytes at 0 with FF up to 4096, which the
    // flash holds after the erase anyway: the same flash, so it is taken.
    ASSERT_EQ(Load(":0400000001020304F2\n:00100000F0\n:00000001FF\n").verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, 0x1000u);
    ExpectMeaning(":0400000001020304F2\n:00100000F0\n:00000001FF\n");
}

TEST_F(UpdateFileRobustnessTest, DamagedFilesLoadToTheirMeaningOrAreRefused) {
    Random rng(0x5EED0202);
    int ready = 0, refused = 0;
    for (int iteration = 0; iteration < 500; ++iteration) {
        SCOPED_TRACE(iteration);
        const std::string text = Damaged(rng, ValidFile(rng));
        const UpdateFileCheck check = Load(text);
        if (check.verdict == UpdateFileVerdict::Ready) {
            ++ready;
            ExpectMeaning(text);
            if (HasFatalFailure()) {
                ADD_FAILURE() << text;
                return;
            }
        } else {
            ++refused;
            EXPECT_FALSE(check.problem.empty());
            ASSERT_TRUE(Untouched()) << "a refused file changed the image";
        }
    }
    EXPECT_GT(ready, 50);
    EXPECT_GT(refused, 50);
}

}  // namespace
}  // namespace tavric
