/*
 * Starts real programs through ChildProcess and checks what comes back: the lines of both output
 * streams, the exit code, the effect of Interrupt and Kill, and the message when a start fails. A
 * child that runs to its end is handled in a fixed order: Start, then WaitForChildOutput and
 * ReadLines in turn until OutputEnded, then Wait for the exit. The quoting test needs no child: it
 * joins quoted arguments into one command line and splits that again with a reader written here.
 * The tests that start children are divided by platform, with cmd.exe on Windows and small shell
 * commands elsewhere.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavric {
namespace {

// How CommandLineToArgvW reads a command line back: the rules the quoting must meet.
std::vector<std::string> SplitLikeWindows(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line start no further argument.
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // Two quotes in a row inside a quoted part give one quote and the part stays
                    // open; the extra step skips the second of them.
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            // Backslashes that no quote follows stand for themselves. The run may have reached the
            // end of the line, so that is checked before line[i] is read again.
            arg.append(backslashes, '\\');
            if (i == line.size()) break;
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            arg += line[i];
        }
        // Pushed even when empty: a bare "" opens and closes the quoted part, adds no character
        // and still counts as an argument.
        out.push_back(arg);
    }
    return out;
}

TEST(QuoteWindowsArgument, EveryArgumentComesBackUnchanged) {
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "two words",
        "say \"hi\"",
        "C:\\Program Files\\",
        "back\\\\slash",
        "end\\",
        "\\\"",
        "a\tb",
        "& calc.exe",
        "x\" & del *",
        "%PATH%",
        "--device=\\\\?\\usb#vid_2fc6&pid_f0f5",
        "\"\"",
    };
    std::string line = "prog.exe";
    // All arguments share one line, so an argument whose quoting leaks into its neighbour also
    // spoils the ones after it.
    for (const std::string& a : arguments) line += " " + QuoteWindowsArgument(a);
    std::vector<std::string> expected = {"prog.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(SplitLikeWindows(line), expected);
    // The round trip would also pass with needless quotes, so the exact text is pinned here. An
    // empty argument has to be quoted, or it would vanish between the blanks.
    EXPECT_EQ(QuoteWindowsArgument("plain"), "plain");
    EXPECT_EQ(QuoteWindowsArgument(""), "\"\"");
}

#ifdef _WIN32

// The same calls on Windows, with the system's own command interpreter.
TEST(ChildProcess, RunsAProgramAndReadsItsLinesOnWindows) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string cmd = std::filesystem::path(std::wstring(system) + L"\\cmd.exe").string();
    ChildProcess child;
    std::string problem;
    ASSERT_TRUE(child.Start(cmd, {"/c", "echo one& echo two 1>&2& exit 3"}, problem)) << problem;
    std::vector<std::string> out, err;
    while (!child.OutputEnded()) {
        WaitForChildOutput({&child}, 5000);
        child.ReadLines(out, err);
    }
    ASSERT_FALSE(out.empty());
    // The interpreter's echo also prints the blank before a redirection, so "two" can arrive with
    // a blank behind it; only the first three characters are compared.
    EXPECT_EQ(out.front().substr(0, 3), "one");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.front().substr(0, 3), "two");
    EXPECT_EQ(child.Wait().code, 3);
}

TEST(ChildProcess, AProgramThatCannotStartSaysSoOnWindows) {
    ChildProcess child;
    std::string problem;
    EXPECT_FALSE(child.Start("C:\\nonexistent\\tavric-flash.exe", {}, problem));
    EXPECT_NE(problem.find("could not be started"), std::string::npos);
}

#else

struct Ran {
    std::vector<std::string> out, err;
    ChildExit exit;
};

// A failed start is reported with EXPECT_TRUE because ASSERT_TRUE returns without a value and so
// can't be used in a function that returns a Ran.
Ran RunToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child;
    std::string problem;
    Ran ran;
    EXPECT_TRUE(child.Start(program, arguments, problem)) << problem;
    // The loop ends with the output, not with the exit, so that lines written just before the
    // child ends are still collected.
    while (!child.OutputEnded()) {
        WaitForChildOutput({&child}, 1000);
        child.ReadLines(ran.out, ran.err);
    }
    ran.exit = child.Wait();
    return ran;
}

// The arguments reach the program as they are: nothing in them is read by a shell.
TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
    // The first argument is printf's format. printf uses it again for each further argument, so
    // the seven others come back as one line each, the empty one as an empty line.
    const std::vector<std::string> arguments = {"%s\n", "a b", "$(touch /tmp/x)", "; exit 3", "`id`", "'\"", "*", ""};
    const Ran ran = RunToEnd("/usr/bin/printf", arguments);
    const std::vector<std::string> expected(arguments.begin() + 1, arguments.end());
    EXPECT_EQ(ran.out, expected);
    EXPECT_EQ(ran.exit.code, 0);
}

TEST(ChildProcess, ReadsBothStreamsAsLinesAndTheExitCode) {
    const Ran ran = RunToEnd("/bin/sh", {"-c", "echo one; echo two >&2; printf 'three\\r\\nno newline'; exit 3"});
    // The carriage return before the newline is dropped, and a last line without a newline still
    // counts as a line.
    EXPECT_EQ(ran.out, (std::vector<std::string>{"one", "three", "no newline"}));
    EXPECT_EQ(ran.err, (std::vector<std::string>{"two"}));
    EXPECT_EQ(ran.exit.code, 3);
    EXPECT_FALSE(ran.exit.signalled);
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
    // On the null device the read meets the end of input at once and fails, so the shell takes the
    // else branch; it would print "got" if a line could be read.
    const Ran ran = RunToEnd("/bin/sh", {"-c", "if read line; then echo got; else echo none; fi"});
    EXPECT_EQ(ran.out, (std::vector<std::string>{"none"}));
}

TEST(ChildProcess, AProgramThatCannotStartSaysSo) {
    ChildProcess child;
    std::string problem;
    EXPECT_FALSE(child.Start("/nonexistent/tavric-flash", {}, problem));
    EXPECT_NE(problem.find("could not be started"), std::string::npos);
    EXPECT_FALSE(child.Started());
}

// The interrupt reaches the child, which decides how to end: here as tavric-flash does
// after a safe stop, with its own line and code.
TEST(ChildProcess, InterruptAsksTheChildToStop) {
    ChildProcess child;
    std::string problem;
    // A shell runs a trap only once its foreground command has ended, but a signal breaks off
    // "wait" at once; hence the sleep in the background. The trap kills that sleep because it
    // holds the same output open and would delay OutputEnded.
    ASSERT_TRUE(child.Start("/bin/sh",
                            {"-c",
                             "trap 'kill $! 2>/dev/null; echo stopping; exit 130' INT; echo ready; "
                             "while :; do sleep 1 & wait $!; done"},
                            problem))
        << problem;
    std::vector<std::string> out, err;
    // "ready" is printed after the trap is set. An interrupt sent before that line could end the
    // shell without running the trap.
    while (out.empty()) {
        WaitForChildOutput({&child}, 1000);
        child.ReadLines(out, err);
    }
    ASSERT_EQ(out.front(), "ready");
    child.Interrupt();
    while (!child.OutputEnded()) {
        WaitForChildOutput({&child}, 1000);
        child.ReadLines(out, err);
    }
    EXPECT_EQ(out.back(), "stopping");
    EXPECT_EQ(child.Wait().code, 130);
}

TEST(ChildProcess, KillEndsItWithTheSignal) {
    ChildProcess child;
    std::string problem;
    // With exec, cat takes the place of the shell, so the kill hits the very process that runs on,
    // and no grandchild is left behind.
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo ready; exec cat /dev/zero > /dev/null"}, problem));
    std::vector<std::string> out, err;
    while (out.empty()) {
        WaitForChildOutput({&child}, 1000);
        child.ReadLines(out, err);
    }
    child.Kill();
    const ChildExit exit = child.Wait();
    EXPECT_TRUE(exit.signalled);
    // A child ended by a signal is given the code a shell would report, 128 plus the signal's
    // number: 137 for SIGKILL.
    EXPECT_EQ(exit.code, 128 + 9);
    // The system hands out a child's exit status once, so asking again after Wait has to be
    // answered from what was kept.
    ChildExit again;
    EXPECT_TRUE(child.TryWait(again));
    EXPECT_EQ(again.code, exit.code);
}

TEST(ChildProcess, OwnExecutablePathNamesThisProgram) {
    const std::string path = OwnExecutablePath();
    EXPECT_NE(path.find("ChildProcess_test"), std::string::npos) << path;
}

#endif

}  // namespace
}  // namespace tavric
