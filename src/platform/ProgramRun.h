// What a program of the tool sets up for its run on the platform. Outside Windows these do
// nothing (ProgramArguments gives argv as it is).
#pragma once

#include <string>
#include <vector>

namespace tavric {

// The start options (without the program's name) as UTF-8 text, the form file names take
// inside the program. Windows hands main() the ANSI code page, which cannot hold every
// name: there they come from the wide command line.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Raises the system timer resolution to 1 ms for the lifetime of the object (the run), so
// the flash sequences' 1 ms and 10 ms sleeps stay near their length: Windows otherwise
// rounds every Sleep up to its 15.6 ms tick.
class ScopedTimerResolution {
public:
    ScopedTimerResolution();
    ~ScopedTimerResolution();
    ScopedTimerResolution(const ScopedTimerResolution&) = delete;
    ScopedTimerResolution& operator=(const ScopedTimerResolution&) = delete;

private:
    [[maybe_unused]] bool raised_ = false;  // only Windows raises it
};

// A GUI-subsystem program gets no console of its own. When started from one, its stdout and
// stderr go to that console; output redirected to a pipe or a file keeps its inherited
// handles; started from Explorer, nothing changes (and no console window appears).
void UseParentConsole();

}  // namespace tavric
