/*
 * Checks how an update file is picked, validated and loaded into the global image buffer. The
 * fixture fills FirmwareImage with a known pattern, writes TR1.hex or TR1.bin to a scratch
 * directory, lets FindUpdateFile choose one and passes the candidate to LoadUpdateFile. An
 * accepted file is judged by FirmwareImage and ImageLength, a refused one by its verdict, problem
 * text, line number and the unchanged pattern. Two parameterised suites hold tables of refused and
 * accepted files. The buffer, its length and UpdateFilePath are globals, so a refusal check that
 * follows a successful load needs the pattern put back first.
 */
#include "image/UpdateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "image/FirmwareImage.h"
#include "image/ImageState.h"
#include "platform/Paths.h"

namespace tavric {
namespace {

namespace fs = std::filesystem;

class UpdateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetImageState();
        UpdateFilePath.clear();
        ProgramFileReady = false;
        // A recognisable image that a refused file must leave alone.
        for (std::uint32_t i = 0; i < kImageSize; ++i) FirmwareImage[i] = static_cast<std::uint8_t>(i * 7);
        // Marks the state before a load together with the bytes i * 7 mod 256; offset 37, for
        // example, holds 259 mod 256 = 3. Neighbouring bytes differ, so a constant fill cannot
        // pass for the pattern.
        ImageLength = 0x1234;
    }
    std::string Write(const std::string& name, const std::string& bytes) { return scratch_.Write(name, bytes); }
    // Finds and loads in one step. The name check catches the wrong candidate: a TR1.hex still in
    // the directory wins over TR1.bin, so a test that moves on to the bin has to remove the hex
    // first.
    UpdateFileCheck Load(const std::string& name) {
        const UpdateFileCandidate candidate = FindUpdateFile(dir_.string(), "TR1");
        EXPECT_TRUE(candidate.found);
        EXPECT_EQ(candidate.name, name);
        return LoadUpdateFile(candidate);
    }
    // Compares the whole buffer and not just the first ImageLength bytes, so traces past the
    // length count as changes too. It can hold only while no load has been accepted since SetUp.
    bool ImageUntouched() const {
        if (ImageLength != 0x1234) return false;
        for (std::uint32_t i = 0; i < kImageSize; ++i) {
            if (FirmwareImage[i] != static_cast<std::uint8_t>(i * 7)) return false;
        }
        return true;
    }

    test::ScratchDir scratch_{"tavric-updatefile-"};
    // Refers to scratch_'s path and is declared after it, since members are initialised in
    // declaration order.
    const fs::path& dir_ = scratch_.Path();
};

TEST_F(UpdateFileTest, HexIsPreferredToBin) {
    Write("TR1.hex", ":0300100041424327\n:00000001FF\n");
    Write("TR1.bin", "\x01\x02");
    const UpdateFileCandidate c = FindUpdateFile(dir_.string(), "TR1");
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.kind, UpdateFileKind::Hex);
    EXPECT_EQ(c.path, JoinPath(dir_.string(), "TR1.hex"));
    EXPECT_EQ(UpdateFilePath, c.path);
}

TEST_F(UpdateFileTest, NeitherFileLeavesTheBinCandidateInThePath) {
    const UpdateFileCandidate c = FindUpdateFile(dir_.string(), "TR1");
    EXPECT_FALSE(c.found);
    EXPECT_TRUE(c.unopenableName.empty());
    // The global ends up with the bin path even though nothing was found, so a set path does not
    // mean that a file exists.
    EXPECT_EQ(UpdateFilePath, JoinPath(dir_.string(), "TR1.bin"));
}

TEST_F(UpdateFileTest, PathUsesThePlatformSeparatorAtAnyLength) {
#ifdef _WIN32
    EXPECT_EQ(JoinPath("C:\\x", "TR1.hex"), "C:\\x\\TR1.hex");
    GTEST_SKIP() << "paths beyond MAX_PATH need the system's long-path support";
#else
    EXPECT_EQ(JoinPath("/x", "TR1.hex"), "/x/TR1.hex");
#endif
    // Far beyond 255 characters.
    fs::path deep = dir_;
    // Twelve folders of 40 letters add 12 * 41 = 492 characters with their separators, and
    // "/TR1.bin" adds 8, so with the scratch path in front the total is above 500. Each folder
    // name stays well under 255.
    for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    std::ofstream(deep / "TR1.bin", std::ios::binary) << "\x05";
    const UpdateFileCandidate c = FindUpdateFile(deep.string(), "TR1");
    ASSERT_TRUE(c.found);
    EXPECT_GT(c.path.size(), 500u);
    EXPECT_EQ(LoadUpdateFile(c).verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, 1u);
}

TEST_F(UpdateFileTest, ValidFilesLoadThroughTheLoaders) {
    // The address record's two zero bytes land at offsets 0 and 1, and the data record at 0 then
    // overwrites them. Without that second step the file would be refused.
    Write("TR1.hex", ":020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n");
    EXPECT_EQ(Load("TR1.hex").verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, 4u);
    EXPECT_EQ(FirmwareImage[0], 0x01);
    EXPECT_EQ(FirmwareImage[3], 0x04);
    // One byte past the data the pattern would give 4 * 7 = 28, so FF shows that the rest was
    // erased, not left as it was.
    EXPECT_EQ(FirmwareImage[4], 0xFF);

    fs::remove(dir_ / "TR1.hex");
    Write("TR1.bin", std::string(kImageSize, '\x42'));
    EXPECT_EQ(Load("TR1.bin").verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, kImageSize);
}

// One file that must be refused. The label becomes part of the test's name, so it has to be unique
// and free of spaces and punctuation; bytes is a std::string so that it can hold NULs.
struct RefusedCase {
    const char* label;
    const char* name;
    std::string bytes;
    UpdateFileVerdict verdict;
    const char* problem;
};

class RefusedFileTest : public UpdateFileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFileTest, IsRefusedAndLeavesTheImageAlone) {
    const RefusedCase& c = GetParam();
    Write(c.name, c.bytes);
    const UpdateFileCheck check = Load(c.name);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_TRUE(ImageUntouched());
}

// In WrongRecordChecksum the bytes 03 + 10 + 41 + 42 + 43 add up to D9 in hex, which calls for 27,
// but the record ends in 28. BinOverTheBuffer pads with 00 because FF bytes past the buffer would
// be accepted. The start and non-zero address cases without an end record show that the bad record
// is reported ahead of the missing end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFileTest,
    ::testing::Values(
        RefusedCase{"EmptyBin", "TR1.bin", "", UpdateFileVerdict::Empty, "no data"},
        RefusedCase{"HexWithoutRecords", "TR1.hex", "no records here\n", UpdateFileVerdict::NotIntelHex,
                    "stray characters"},
        RefusedCase{"HexWithOnlyEndRecord", "TR1.hex", ":00000001FF\n", UpdateFileVerdict::Empty, "no data"},
        RefusedCase{"BinOverTheBuffer", "TR1.bin", std::string(kImageSize + 1, '\0'), UpdateFileVerdict::TooLarge,
                    "larger than the image buffer"},
        RefusedCase{"WrongRecordChecksum", "TR1.hex", ":0300100041424328\n:00000001FF\n",
                    UpdateFileVerdict::NotIntelHex, "bad record checksum"},
        RefusedCase{"StartLinearAddress", "TR1.hex", ":0400000001020304F2\n:0400000500000000F7\n:00000001FF\n",
                    UpdateFileVerdict::NotIntelHex, "start address record"},
        RefusedCase{"StartSegmentAddress", "TR1.hex", ":0400000001020304F2\n:0400000300000000F9\n",
                    UpdateFileVerdict::NotIntelHex, "start address record"},
        RefusedCase{"NonZeroLinearAddress", "TR1.hex", ":020000040001F9\n:0400000001020304F2\n",
                    UpdateFileVerdict::NotIntelHex, "extended address not 0"},
        RefusedCase{"NonZeroSegmentAddress", "TR1.hex", ":020000021000EC\n:0400000001020304F2\n",
                    UpdateFileVerdict::NotIntelHex, "extended address not 0"},
        // The loader stores the address record's two bytes at offsets 0 and 1.
        RefusedCase{"AddressRecordNotOverwritten", "TR1.hex", ":020000040000FA\n:0400100001020304E2\n:00000001FF\n",
                    UpdateFileVerdict::NotIntelHex, "address record as data"},
        RefusedCase{"AddressRecordAfterData", "TR1.hex", ":0400000001020304F2\n:020000040000FA\n:00000001FF\n",
                    UpdateFileVerdict::NotIntelHex, "address record as data"},
        RefusedCase{"RecordCutByALineEnd", "TR1.hex", ":04000000010\n20304F2\n", UpdateFileVerdict::NotIntelHex,
                    "malformed record"},
        // Cut short at a line end: every record it holds is sound, the rest is missing.
        RefusedCase{"CutShortBeforeTheEndRecord", "TR1.hex", ":0400000001020304F2\r\n:0400040005060708DE\r\n",
                    UpdateFileVerdict::NotIntelHex, "no end record"},
        RefusedCase{"EmptyHex", "TR1.hex", "", UpdateFileVerdict::Empty, "no data"},
        RefusedCase{"DataAfterTheEndRecord", "TR1.hex", ":00000001FF\n:0400000001020304F2\n",
                    UpdateFileVerdict::NotIntelHex, "data after end record"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.label); });

// What standard Intel HEX readers read the same way, and the loader lays out as the
// file means (an extent stretched over erased bytes is the same flash after the erase).
struct AcceptedCase {
    const char* label;
    std::string bytes;
    std::uint32_t length;  // ImageLength after the load
};

class AcceptedHexTest : public UpdateFileTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedHexTest, LoadsTheDataAndOnlyErasedBytesAfterIt) {
    const AcceptedCase& c = GetParam();
    Write("TR1.hex", c.bytes);
    const UpdateFileCheck check = Load("TR1.hex");
    // Fatal, because after a refusal the pattern and the length 0x1234 would still be there and
    // flood the loop below with failures.
    ASSERT_EQ(check.verdict, UpdateFileVerdict::Ready) << check.problem << " line " << check.line;
    EXPECT_EQ(ImageLength, c.length);
    const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
    for (std::uint32_t i = 0; i < ImageLength; ++i) EXPECT_EQ(FirmwareImage[i], i < 4 ? data[i] : 0xFF) << i;
}

// The expected length is the larger of the data's end and the address in an end record or an empty
// data record: 0100 gives max(4, 0x100) = 0x100, 0002 gives max(4, 2) = 4. NulPadding appends a
// counted string, since a literal converted to std::string stops at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedHexTest,
    ::testing::Values(
        AcceptedCase{"DosEndOfFileCharacter", ":0400000001020304F2\r\n:00000001FF\r\n\x1A", 4},
        AcceptedCase{"EndOfFileCharacterRightAfterTheEndRecord", ":0400000001020304F2\n:00000001FF\x1A", 4},
        AcceptedCase{"NulPadding", std::string(":0400000001020304F2\n:00000001FF\n") + std::string(300, '\0'), 4},
        AcceptedCase{"ByteOrderMark", "\xEF\xBB\xBF:0400000001020304F2\n:00000001FF\n", 4},
        AcceptedCase{"EndRecordWithAnAddress", ":0400000001020304F2\n:00010001FE\n", 0x100},
        AcceptedCase{"EndRecordAddressInsideTheData", ":0400000001020304F2\n:00000201FD\n", 4},
        AcceptedCase{"EmptyDataRecordPastTheData", ":0400000001020304F2\n:00100000F0\n:00000001FF\n", 0x1000},
        AcceptedCase{"LoneCarriageReturns", ":0400000001020304F2\r:00000001FF\r", 4}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.label); });

TEST_F(UpdateFileTest, RefusalNamesTheLineForEveryLineEnd) {
    const std::string good = ":0400000001020304F2";
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        std::string text;
        for (int i = 1; i < 17; ++i) text += good + end;
        text += std::string(":0300100041424328") + end + ":00000001FF" + end;
        Write("TR1.hex", text);
        const UpdateFileCheck check = Load("TR1.hex");
        EXPECT_EQ(check.problem, "bad record checksum");
        EXPECT_EQ(check.line, 17u);
        EXPECT_EQ(UpdateFileRefusedText("TR1.hex", check), "TR1.hex refused: bad record checksum in line 17");
        EXPECT_TRUE(ImageUntouched());
    }
}

TEST_F(UpdateFileTest, RefusalLines) {
    struct Case {
        std::string text;
        const char* problem;
        std::size_t line;
    };
    const Case cases[] = {
        {"\n\n:0400000001020304F2\nx\n:00000001FF\n", "stray characters", 4},
        {"\xEF\xBB\xBF\xEF\xBB\xBF:00000001FF\n", "stray characters", 1},
        {":0400000001020304F2\n\x1A\n:00000001FF\n", "stray characters", 2},
        {":00000001FF\n\x1A:0400000001020304F2\n", "data after end record", 2},
        {":0400000001020304F2\n:01000001AA54\n", "malformed end record", 2},
        {":020000040000FA\r\n:0400100001020304E2\r\n:00000001FF\r\n", "address record as data", 1},
        {":0400000001020304F2\n\n:020000040000FA\n:00000001FF\n", "address record as data", 3},
        {":0400000001020304F2\n", "no end record", 0},
        {":020000040000FA\n:00000001FF\n", "no data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write("TR1.hex", c.text);
        const UpdateFileCheck check = Load("TR1.hex");
        EXPECT_NE(check.verdict, UpdateFileVerdict::Ready);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.line, c.line);
        EXPECT_TRUE(ImageUntouched());
    }
    EXPECT_EQ(UpdateFileRefusedText("TR1.hex", {UpdateFileVerdict::NotIntelHex, "no end record", 0}),
              "TR1.hex refused: no end record");
}

TEST_F(UpdateFileTest, BinPastTheBufferIsTakenWhenOnlyErasedBytesFollow) {
    std::string bytes(kImageSize, '\x42');
    bytes += std::string(kBinFileLimit - kImageSize, '\xFF');
    Write("TR1.bin", bytes);
    ASSERT_EQ(Load("TR1.bin").verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, kImageSize);
    EXPECT_EQ(FirmwareImage[kImageSize - 1], 0x42);

    // The accepted load replaced the image, so the pattern is put back; otherwise ImageUntouched
    // would fail for the refusals below.
    SetUp();
    // A single byte other than FF at the very last offset is enough, so the tail has to be
    // examined to its end.
    bytes.back() = '\xFE';
    Write("TR1.bin", bytes);
    UpdateFileCheck check = Load("TR1.bin");
    EXPECT_EQ(check.verdict, UpdateFileVerdict::TooLarge);
    EXPECT_EQ(check.problem, "larger than the image buffer");
    EXPECT_TRUE(ImageUntouched());

    // The tail is erased bytes again, but the file is now one byte over kBinFileLimit, so its size
    // refuses it whatever it holds.
    bytes.back() = '\xFF';
    bytes += '\xFF';
    Write("TR1.bin", bytes);
    check = Load("TR1.bin");
    EXPECT_EQ(check.verdict, UpdateFileVerdict::TooLarge);
    EXPECT_EQ(check.problem, "larger than 1 MiB");
    EXPECT_TRUE(ImageUntouched());
}

TEST_F(UpdateFileTest, HugeBinIsRefusedByItsSize) {
    // Sparse: nothing is written, the size alone refuses it.
    Write("TR1.bin", "");
    fs::resize_file(dir_ / "TR1.bin", std::uintmax_t{1} << 26);
    const UpdateFileCheck check = Load("TR1.bin");
    EXPECT_EQ(check.verdict, UpdateFileVerdict::TooLarge);
    EXPECT_EQ(check.problem, "larger than 1 MiB");
    EXPECT_TRUE(ImageUntouched());
}

TEST_F(UpdateFileTest, UnreadableFileIsRefused) {
    // A directory under the file's name opens on some systems but cannot be read.
    fs::create_directories(dir_ / "TR1.hex");
    const UpdateFileCandidate c = FindUpdateFile(dir_.string(), "TR1");
    // Either outcome is right: the directory opens and the read fails, or it is passed over and
    // reported by name.
    if (c.found) {
        EXPECT_EQ(LoadUpdateFile(c).verdict, UpdateFileVerdict::Unreadable);
    } else {
        EXPECT_EQ(c.unopenableName, "TR1.hex");
    }
    EXPECT_TRUE(ImageUntouched());
}

TEST_F(UpdateFileTest, OnlyARegularFileIsACandidate) {
    // A directory under the hex name is passed over, as everywhere, and the bin is taken.
    fs::create_directories(dir_ / "TR1.hex");
    Write("TR1.bin", "\x0A\x0B");
    const UpdateFileCandidate c = FindUpdateFile(dir_.string(), "TR1");
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.kind, UpdateFileKind::Bin);
    EXPECT_TRUE(c.unopenableName.empty());
    EXPECT_EQ(LoadUpdateFile(c).verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, 2u);

    fs::remove(dir_ / "TR1.bin");
    const UpdateFileCandidate alone = FindUpdateFile(dir_.string(), "TR1");
    EXPECT_FALSE(alone.found);
    EXPECT_EQ(alone.unopenableName, "TR1.hex");
}

TEST_F(UpdateFileTest, NoDirectoryMeansTheCurrentOneNotTheRoot) {
    EXPECT_EQ(JoinPath("", "TR1.bin"), "TR1.bin");
    Write("TR1.bin", "\x05");
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    const UpdateFileCandidate c = FindUpdateFile("", "TR1");
    // Restored ahead of the assertions, since a failed ASSERT returns at once and would leave
    // later tests in the scratch directory. The relative path no longer leads to the file from
    // here, so its text is compared and nothing is loaded.
    fs::current_path(previous);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.path, "TR1.bin");
    EXPECT_EQ(UpdateFilePath, "TR1.bin");
}

TEST_F(UpdateFileTest, PanelTexts) {
    EXPECT_EQ(UpdateFileReadyText("TR1.hex"), "Firmware Update file   TR1.hex    is Ready!");
    EXPECT_EQ(UpdateFileRefusedText("TR1.bin", {UpdateFileVerdict::Empty, "no data"}), "TR1.bin refused: no data");
}

// The line number is joined to every problem that names a line: no word may come
// twice where they meet ("... left in in line 3").
TEST_F(UpdateFileTest, EveryRefusalReadsRightWithItsLine) {
    for (const UpdateFileProblem& problem : kUpdateFileProblems) {
        if (!problem.inLine) continue;
        const std::string text = UpdateFileRefusedText("TR1.hex", {UpdateFileVerdict::NotIntelHex, problem.text, 3});
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at < text.size()) {
            // At the last word find returns npos, which min turns into the text's length, and the
            // loop then ends. In a run of spaces end equals at, so no empty words arise that would
            // look like a repeat.
            const std::size_t end = std::min(text.find(' ', at), text.size());
            if (end > at) words.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end()) << text;
    }
}

// Names are UTF-8 inside the program; on Windows the ANSI code page cannot hold this
// folder's name, so only wide-path calls find the file (and the narrow conversion of the
// current directory would throw).
TEST(UpdateFileOnAWidePath, AFolderWithANonAsciiNameIsReadAndItsFileLoaded) {
    test::ScratchDir scratch("tavric-wide-");
    // The literal is split after \xBC because a hex escape takes in the hex digits that follow it,
    // and the f of "fung" is one.
    const std::string folderName =
        "Pr\xC3\xBC"
        "fung \xE6\x97\xA5\xE6\x9C\xAC \xD0\x94";  // "Prüfung 日本 Д"
    const fs::path folder = scratch.Path() / Utf8Path(folderName);
    fs::create_directory(folder);
    std::ofstream(folder / "TR1.hex", std::ios::binary) << ":0400000001020304F2\r\n:00000001FF\r\n";

    // Stores the current directory when built and returns to it when destroyed, also after an
    // early return from an ASSERT. Being declared after scratch it is destroyed first, so the
    // process has left the folder before scratch goes.
    struct CurrentDir {
        fs::path before = fs::current_path();
        ~CurrentDir() { fs::current_path(before); }
    } restore;
    fs::current_path(folder);

    const std::string dir = CurrentDirectoryPath();
    EXPECT_NE(dir.find(folderName), std::string::npos) << dir;
    const UpdateFileCandidate candidate = FindUpdateFile(dir, "TR1");
    ASSERT_TRUE(candidate.found) << candidate.path;
    EXPECT_EQ(candidate.kind, UpdateFileKind::Hex);
    EXPECT_EQ(LoadUpdateFile(candidate).verdict, UpdateFileVerdict::Ready);
    EXPECT_EQ(ImageLength, 4u);
    EXPECT_EQ(FirmwareImage[3], 0x04);
    EXPECT_EQ(OpenFile(JoinPath(dir, "absent.hex"), "rb"), nullptr);
}

TEST(UpdateFileOnAWidePath, NamesThatAreNotUtf8NeverThrow) {
    EXPECT_EQ(OpenFile("\xFF\xFE broken", "rb"), nullptr);
    EXPECT_FALSE(CurrentDirectoryPath().empty());
}

}  // namespace
}  // namespace tavric
