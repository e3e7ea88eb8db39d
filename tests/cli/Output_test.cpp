// The command line's terminal bar at every width, and write failures of stdout.
#include "cli/Output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tavric::cli {
namespace {

TEST(BarLine, FitsEveryTerminalWidthAndGivesUpTheBarFirst) {
    ProgressPoint point;
    point.phase = "blank-check";
    point.percent = 42;
    point.attempt = 2;
    point.timeLeftS = 20;
    const std::string wide = BarLine(point, 120);
    EXPECT_EQ(wide, "blank-check [############------------------] 42%  attempt 2 of 3  about 20 s left");
    for (int columns = 1; columns <= 120; ++columns) {
        const std::string line = BarLine(point, columns);
        EXPECT_LE(line.size(), static_cast<std::size_t>(columns > 1 ? columns - 1 : 1)) << columns << ": " << line;
        if (columns >= 40) {
            EXPECT_NE(line.find("42%"), std::string::npos) << columns << ": " << line;
        }
    }
    // 40 columns: the attempt stays, the bar and the time left give way; without a
    // second attempt the bar fits.
    EXPECT_EQ(BarLine(point, 40), "blank-check 42%  attempt 2 of 3");
    point.attempt = 1;
    EXPECT_EQ(BarLine(point, 40), "blank-check [########-------------] 42%");
    EXPECT_EQ(BarLine(point, 80), "blank-check [############------------------] 42%  about 20 s left");
    // No percent yet: the phase and what is known.
    ProgressPoint erase;
    erase.phase = "erase";
    EXPECT_EQ(BarLine(erase, 40), "erase");
}

TEST(OutputWrites, AFullOrClosedStdoutIsNotedWithItsError) {
#ifndef _WIN32
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    {
        Output output(OutputMode::Json, full, stderr);
        EXPECT_EQ(output.WriteError(), 0);
        output.Event({{"event", "message"}, {"text", "x"}});
        output.Flush();
        EXPECT_NE(output.WriteError(), 0);
    }
    std::fclose(full);
#endif
    std::FILE* ok = std::tmpfile();
    ASSERT_NE(ok, nullptr);
    Output plain(OutputMode::Plain, ok, stderr);
    plain.Line("fine");
    plain.Flush();
    EXPECT_EQ(plain.WriteError(), 0);
    std::fclose(ok);
}

}  // namespace
}  // namespace tavric::cli
