#include "flash/FastPasses.h"

#include "flash/FlashTexts.h"

namespace tavric {

bool FastProgramPolls(const FlashPartInfo* part) {
    return part && !part->aaiWordProgram && part->pageProgramUs > 0 &&
           part->pageProgramUs < std::uint64_t{kBridgeWaitSleepMs} * 1000u;
}

bool FastProgramPolls() { return FastProgramPolls(FindKnownFlashPart({FlashId[0], FlashId[1], FlashId[2]})); }

bool FastBlankCheckPass(std::uint32_t start, std::uint32_t end, FlashReport& report) {
    return BlankCheckPass(start, end, report, kFastReadBlock);
}

bool FastVerifyPass(std::uint32_t start, std::uint32_t end, FlashReport& report) {
    return VerifyPass(start, end, report, kFastReadBlock);
}

bool FastReadBackPass(std::uint32_t start, std::uint32_t end, FlashReport& report) {
    return ReadBackPass(start, end, report, kFastReadBlock);
}

bool FastProgramPass(std::uint32_t start, std::uint32_t end, FlashReport& report) {
    return ProgramPass(start, end, report, !AaiFlash && FastProgramPolls());
}

bool FastBlankCheckPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return FastBlankCheckPass(start, end, report); });
}

bool FastVerifyPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return FastVerifyPass(start, end, report); });
}

bool FastReadBackPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return FastReadBackPass(start, end, report); });
}

bool FastProgramPass(std::uint32_t start, std::uint32_t end, PassReporter& reporter) {
    return RunWithPassTexts(reporter, [&](FlashReport& report) { return FastProgramPass(start, end, report); });
}

}  // namespace tavric
