/*
 * Checks the text that the station shows on a terminal: the table with one row per device, the
 * shortening of long names and the closing summary. The functions under test take plain rows,
 * counts and failures and return lines, so no terminal or device is needed. Widths are measured in
 * characters rather than bytes, through a helper that the fitting tests share. A limit of 0 for
 * the width or the number of lines leaves the table uncut.
 */
#include "cli/StationTable.h"

#include <gtest/gtest.h>

namespace tavric::cli {
namespace {

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10: É is C3 89
// and counts as 1. Each character is taken as one column wide.
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    return n;
}

TEST(StationTable, OneLinePerDeviceUnderAHeader) {
    // The device column is as wide as its longest name, so 1-4.2 is padded to the 7 characters of
    // SIM0001. An empty step leaves its column blank, and the update's number is shown from the
    // second on.
    const std::vector<StationRow> rows = {{"SIM0001", "program", 42, "updating", 1},
                                          {"SIM0002", "", 100, "success", 1},
                                          {"1-4.2", "verify", 7, "updating", 2}};
    const std::vector<std::string> lines = StationTableLines(rows, 0, 0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "DEVICE   STEP             %  RESULT");
    EXPECT_EQ(lines[1], "SIM0001  program        42%  updating");
    EXPECT_EQ(lines[2], "SIM0002                100%  success");
    EXPECT_EQ(lines[3], "1-4.2    verify          7%  updating (update 2)");
}

TEST(StationTable, EveryLineFitsTheWidth) {
    const std::string path = "\\\\?\\usb#vid_2fc6&pid_f0f5&mi_00#6&1d3e5f7a&0&3&000...0894fa4-0000}\\global";
    const std::vector<StationRow> rows = {{path, "blank-check", 99, "waiting for unplug", 3},
                                          {"SÉRIE-Ü", "", -1, "fail", 1}};
    for (const std::size_t width : {40u, 60u, 80u, 132u}) {
        for (const std::string& line : StationTableLines(rows, width, 0)) EXPECT_LE(Columns(line), width) << line;
    }
    // A long path keeps its start and its end.
    const std::string cut = StationTableLines(rows, 80, 0)[1];
    // The start of the path must survive, and its end must stand directly before the step column.
    EXPECT_EQ(cut.rfind("\\\\?\\usb", 0), 0u) << cut;
    EXPECT_NE(cut.find("...0894fa4-0000}\\global  blank-check"), std::string::npos) << "[" << cut << "]";
    // UTF-8 is never cut inside a character.
    EXPECT_NE(StationTableLines(rows, 80, 0)[2].find("SÉRIE-Ü"), std::string::npos);
}

TEST(StationTable, MoreDevicesThanLinesShowTheLastOnes) {
    std::vector<StationRow> rows;
    for (int i = 1; i <= 10; ++i) rows.push_back({"SIM000" + std::to_string(i), "program", i, "updating", 1});
    // Five lines hold the header, the note and the last three rows, so 10 - 3 = 7 devices are
    // hidden.
    const std::vector<std::string> lines = StationTableLines(rows, 80, 5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "(7 more above)");
    EXPECT_EQ(lines[2].rfind("SIM0008", 0), 0u);
    EXPECT_EQ(lines[4].rfind("SIM00010", 0), 0u);
}

TEST(StationTable, FitMiddleKeepsBothEnds) {
    EXPECT_EQ(FitMiddle("short", 10), "short");
    // The three dots leave 10 - 3 = 7 characters: 2 from the front and 5 from the end. At width 2
    // the dots have no room, and the text is simply cut.
    EXPECT_EQ(FitMiddle("abcdefghijklmnop", 10), "ab...lmnop");
    EXPECT_EQ(Columns(FitMiddle("abcdefghijklmnop", 10)), 10u);
    EXPECT_EQ(FitMiddle("abcdef", 2), "ab");
}

TEST(StationSummary, CountsAndEachFailureWithItsCause) {
    // The counts are of updates, not devices: SIM0002 fails and is later repaired, so 2 + 2
    // updates fall on 3 devices.
    StationCounts counts;
    counts.devices = 3;
    counts.succeeded = 2;
    counts.failed = 2;
    counts.stoppedByInterrupt = true;
    const std::vector<StationFailure> failures = {
        {"SIM0002", "Firmware update Fail! (the device was lost)", "device-lost",
         "flash programmed up to 0x00A000 (not verified)", true},
        {"SIM0003", "Firmware update Fail!", "verify-mismatch", "", false}};
    const std::vector<std::string> lines = StationSummaryLines(counts, failures);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Station: 2 updated, 2 failed, 0 interrupted, on 3 devices (stopped by an interrupt)");
    EXPECT_EQ(lines[1],
              "  SIM0002: Firmware update Fail! (the device was lost) [device-lost]; flash programmed up to "
              "0x00A000 (not verified) (repaired by a later update)");
    EXPECT_EQ(lines[2], "  SIM0003: Firmware update Fail! [verify-mismatch]");
    // The reset clears the interrupt flag as well, so the reason in brackets comes from
    // stoppedByCount alone. One device takes the singular.
    counts = {};
    counts.devices = 1;
    counts.succeeded = 1;
    counts.stoppedByCount = true;
    EXPECT_EQ(StationSummaryLines(counts, {})[0],
              "Station: 1 updated, 0 failed, 0 interrupted, on 1 device (the count was reached)");
}

}  // namespace
}  // namespace tavric::cli
