/*
 * Checks the ledger of update attempts, a text file with one record a line in which a start and an
 * end with the same id make one attempt. The tests write through LedgerWriter, or build single
 * lines with LedgerStartLine and LedgerEndLine, then read the text back and compare the attempts,
 * the count of damaged lines and the torn-tail flag. Open comes first, WriteStart hands out the
 * id, and WriteEnd takes that id to close the attempt. SomeStart and SomeEnd supply the fixed
 * records that the expectations repeat field by field.
 */
#include "control/Ledger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ScratchDir.h"

namespace tavric {
namespace {

// Binary mode keeps the bytes as they are on disk, so counting line ends and cutting lines is not
// disturbed by newline translation.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LedgerStart SomeStart() {
    LedgerStart s;
    s.command = "update";
    s.device = {"1-2.3", "VXUA170405", "product"};
    // The checksum is a number here and comes back from the ledger as the text BEEF.
    s.file = {"TR1.hex", "/srv/TR1.hex", 1234, std::string(64, 'a'), 0xBEEF};
    return s;
}

LedgerEnd SomeEnd() {
    LedgerEnd e;
    e.result = "fail";
    e.exitCode = 8;
    e.cause = "device-lost";
    e.flash = "programmed";
    e.flashText = "flash programmed up to 0x00A000 (not verified)";
    e.message = "Firmware update Fail! (the device was lost)";
    e.attempts = 1;
    // The phases add up to the duration below: 0.25 + 2.5 + 1.0 = 3.75 seconds.
    e.phases = {{"enter-isp", 0.25}, {"erase", 2.5}, {"program", 1.0}};
    e.durationS = 3.75;
    e.device = {"1-2.3", "VXUA170405", "product"};
    e.firmwareBefore = "V1.2";
    e.file = SomeStart().file;
    return e;
}

class LedgerTest : public ::testing::Test {
protected:
    // Must stay declared before path_, whose initialiser calls dir_.Path(); members are
    // initialised in the order of declaration.
    test::ScratchDir dir_{"ledger"};
    std::string path_ = (dir_.Path() / "ledger.jsonl").string();
};

TEST_F(LedgerTest, AStartAndItsEndReadAsOneAttemptWithEveryField) {
    LedgerWriter writer;
    std::string problem, id;
    ASSERT_TRUE(writer.Open(path_, problem)) << problem;
    // WriteStart fills in id, and the end record has to carry the same one or the two would read
    // as separate attempts.
    ASSERT_TRUE(writer.WriteStart(SomeStart(), id, problem)) << problem;
    ASSERT_TRUE(writer.WriteEnd(id, SomeEnd(), problem)) << problem;

    LedgerContents contents;
    ASSERT_TRUE(ReadLedgerFile(path_, contents, problem)) << problem;
    ASSERT_EQ(contents.attempts.size(), 1u);
    EXPECT_EQ(contents.records, 2u);
    EXPECT_EQ(contents.damagedLines, 0u);
    EXPECT_FALSE(contents.tornTail);
    const LedgerAttempt& a = contents.attempts[0];
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.Result(), "fail");
    EXPECT_EQ(a.start["record"], "start");
    EXPECT_EQ(a.start["device"]["serial"], "VXUA170405");
    EXPECT_EQ(a.start["file"]["sha256"], std::string(64, 'a'));
    EXPECT_EQ(a.end["cause"], "device-lost");
    EXPECT_EQ(a.end["flash"], "programmed");
    EXPECT_EQ(a.end["exit_code"], 8);
    EXPECT_EQ(a.end["phases_s"]["erase"], 2.5);
    EXPECT_EQ(a.end["firmware_before"], "V1.2");
    // SomeEnd leaves the firmware version after the update unset, and an unset version reads as
    // null, not as an empty text.
    EXPECT_TRUE(a.end["firmware_after"].is_null());
    EXPECT_EQ(a.end["file"]["checksum"], "BEEF");
    EXPECT_EQ(a.end["file"]["bytes"], 1234);
    EXPECT_EQ(a.end["device"]["path"], "1-2.3");
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // version after it free.
    EXPECT_EQ(a.end["tool"].get<std::string>().rfind("tavric-flash ", 0), 0u);
    EXPECT_EQ(a.end["clock"], "real");
    // Each record is exactly one line.
    const std::string text = ReadAll(path_);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(LedgerTest, ReopeningAppendsAndIdsStayUnique) {
    std::set<std::string> ids;
    std::string problem;
    // Each round opens the same file with a new writer, as a new run of the program would: 3 runs
    // of 3 starts must give 9 different ids. An id repeated across runs would shrink the set and
    // merge attempts.
    for (int run = 0; run < 3; ++run) {
        LedgerWriter writer;
        ASSERT_TRUE(writer.Open(path_, problem)) << problem;
        for (int i = 0; i < 3; ++i) {
            std::string id;
            ASSERT_TRUE(writer.WriteStart(SomeStart(), id, problem));
            ids.insert(id);
        }
    }
    EXPECT_EQ(ids.size(), 9u);
    const LedgerContents contents = ReadLedger(ReadAll(path_));
    EXPECT_EQ(contents.attempts.size(), 9u);
    // A start that never got its end reads as interrupted; no such word is written to the file.
    for (const LedgerAttempt& a : contents.attempts) EXPECT_EQ(a.Result(), "interrupted");
}

// Two writers on one ledger (two updates on one bench): every record stays whole.
TEST_F(LedgerTest, TwoWritersInterleaveWholeRecords) {
    LedgerWriter first, second;
    std::string problem, a, b;
    // Both writers are open before either writes, so neither may rely on a file position it
    // remembered when opening.
    ASSERT_TRUE(first.Open(path_, problem));
    ASSERT_TRUE(second.Open(path_, problem));
    ASSERT_TRUE(first.WriteStart(SomeStart(), a, problem));
    ASSERT_TRUE(second.WriteStart(SomeStart(), b, problem));
    ASSERT_TRUE(first.WriteEnd(a, SomeEnd(), problem));
    LedgerEnd ok = SomeEnd();
    ok.result = "success";
    ASSERT_TRUE(second.WriteEnd(b, ok, problem));
    const LedgerContents contents = ReadLedger(ReadAll(path_));
    ASSERT_EQ(contents.attempts.size(), 2u);
    EXPECT_EQ(contents.damagedLines, 0u);
    // Attempts come in the order of their starts, so the first writer's result is at index 0.
    EXPECT_EQ(contents.attempts[0].Result(), "fail");
    EXPECT_EQ(contents.attempts[1].Result(), "success");
}

// A crash or a full disk in the middle of a record leaves part of a line: the next
// writer ends it first, so its own records read, and the fragment is one damaged line.
TEST_F(LedgerTest, AWriterAfterATornLineKeepsItsRecordsWhole) {
    const std::string whole = LedgerStartLine("1-1-1", "2026-01-01T00:00:00.000Z", SomeStart());
    const std::string torn = LedgerEndLine("1-1-1", "2026-01-01T00:00:01.000Z", SomeEnd());
    // The start line is whole and ends in a newline; the end line is cut in half and so has none.
    // That missing newline is what makes a torn tail.
    dir_.Write("ledger.jsonl", whole + torn.substr(0, torn.size() / 2));
    EXPECT_TRUE(ReadLedger(ReadAll(path_)).tornTail);

    LedgerWriter writer;
    std::string problem, id;
    ASSERT_TRUE(writer.Open(path_, problem));
    ASSERT_TRUE(writer.WriteStart(SomeStart(), id, problem));
    ASSERT_TRUE(writer.WriteEnd(id, SomeEnd(), problem));
    const LedgerContents contents = ReadLedger(ReadAll(path_));
    EXPECT_FALSE(contents.tornTail);
    // Once the new writer has ended the fragment with a newline it is no longer the tail, so it
    // moves from the tornTail flag to the damaged count.
    EXPECT_EQ(contents.damagedLines, 1u);
    ASSERT_EQ(contents.attempts.size(), 2u);
    EXPECT_EQ(contents.attempts[0].Result(), "interrupted");  // its end was the torn line
    EXPECT_EQ(contents.attempts[1].Result(), "fail");
}

// One text for the reader and what it must make of it; results holds the Result() of each attempt
// in the order of the starts.
struct ReadCase {
    const char* name;
    std::string text;
    std::size_t attempts;
    std::size_t damaged;
    bool torn;
    std::vector<std::string> results;
};

TEST(LedgerRead, PairsStartsWithEndsAndSkipsWhatIsNoRecord) {
    const std::string s1 = LedgerStartLine("a", "t", SomeStart());
    const std::string e1 = LedgerEndLine("a", "t", SomeEnd());
    const std::string s2 = LedgerStartLine("b", "t", SomeStart());
    LedgerEnd good = SomeEnd();
    good.result = "success";
    const std::string e2 = LedgerEndLine("b", "t", good);
    // The rows fix the reader's rules. A last line without a newline is torn even when only that
    // newline is missing, and it is not counted as damaged. An end without a start still makes an
    // attempt. In "garbage between" the broken object and the array are two damaged lines while
    // the empty line is free, but a line holding only a carriage return does count.
    const std::vector<ReadCase> cases = {
        {"empty", "", 0, 0, false, {}},
        {"paired", s1 + e1, 1, 0, false, {"fail"}},
        {"start alone", s1, 1, 0, false, {"interrupted"}},
        {"torn end", s1 + e1.substr(0, 20), 1, 0, true, {"interrupted"}},
        {"torn start", s1.substr(0, s1.size() - 1), 0, 0, true, {}},
        {"interleaved", s1 + s2 + e2 + e1, 2, 0, false, {"fail", "success"}},
        {"end alone", e2, 1, 0, false, {"success"}},
        {"garbage between", s1 + "{\"no\":\n" + "[1,2]\n" + "\n" + e1, 1, 2, false, {"fail"}},
        {"unknown record", s1 + "{\"record\":\"other\",\"id\":\"a\"}\n", 1, 1, false, {"interrupted"}},
        {"carriage returns", s2 + "\r\n" + e2, 1, 1, false, {"success"}},
    };
    for (const ReadCase& c : cases) {
        const LedgerContents contents = ReadLedger(c.text);
        EXPECT_EQ(contents.attempts.size(), c.attempts) << c.name;
        EXPECT_EQ(contents.damagedLines, c.damaged) << c.name;
        EXPECT_EQ(contents.tornTail, c.torn) << c.name;
        std::vector<std::string> results;
        for (const LedgerAttempt& a : contents.attempts) results.push_back(a.Result());
        // Compares the whole list, so the order matters too: "interleaved" ends b before a, yet a
        // stays first because it started first.
        EXPECT_EQ(results, c.results) << c.name;
    }
}

TEST_F(LedgerTest, DescribesTheFileByItsBytes) {
    const std::string file = dir_.Write("TR1.bin", std::string("abc"));
    LedgerFile described;
    std::string problem;
    ASSERT_TRUE(DescribeLedgerFile(file, 0x0126, described, problem)) << problem;
    EXPECT_EQ(described.name, "TR1.bin");
    EXPECT_TRUE(std::filesystem::path(described.path).is_absolute());
    EXPECT_EQ(described.bytes, 3u);
    // The published SHA-256 test value for the three bytes "abc", so the digest is checked against
    // the standard and not against the code's own output.
    EXPECT_EQ(described.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(DescribeLedgerFile((dir_.Path() / "missing.bin").string(), 0, described, problem));
}

TEST_F(LedgerTest, ALedgerThatCannotBeOpenedSaysWhy) {
    LedgerWriter writer;
    std::string problem;
    EXPECT_FALSE(writer.Open((dir_.Path() / "no-such-folder" / "ledger.jsonl").string(), problem));
    // The folder does not exist and is not created by Open; the problem text has to name the
    // ledger so the user knows which file failed.
    EXPECT_NE(problem.find("ledger"), std::string::npos);
    EXPECT_FALSE(writer.IsOpen());
}

}  // namespace
}  // namespace tavric
