// The seeded soak of the one-button update on virtual time. Each seed picks a flash
// part, a driver path, an image of 0 to 256 KiB and an old flash content (now and then
// the image itself with a few bits wrong), runs the update once without faults (which
// must succeed) and again with one or two faults at requests of that fault-free run,
// now and then with a bus that loses many requests from a moment on. For every seed: no success while the flash differs
// from the image; no byte outside the image left other than erased after a success;
// ISP mode left on only when every leave try failed, and then the panel says so; the
// flash protected after a success unless the panel says it is not; no crash; no hang
// (a bound on the modeled time of a run).
//
// The same seeds run the command line's fast and smart updates (one test each). The
// fast update keeps the full update's rules. The smart update erases sectors instead of
// the chip, so its rule for what lies outside the image differs: as long as no chip
// erase reached the flash (its fallback to the full update sends one), nothing beyond
// the sectors the image touches changes, whatever the outcome, and after a success the
// bytes of the last such sector past the image are either all as they were or all
// erased; after a chip erase it is held to the full update's rule.
//
// TAVRIC_SOAK_SEEDS sets the number of seeds (300 by default), TAVRIC_SOAK_FIRST the
// first one (1): a failing seed replays alone with TAVRIC_SOAK_FIRST=<seed>
// TAVRIC_SOAK_SEEDS=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "control/ProgramState.h"
#include "flash/FlashPasses.h"
#include "flash/IspScope.h"
#include "flash/SimpleUpdate.h"
#include "flash/SmartUpdate.h"
#include "image/FirmwareImage.h"
#include "protocol/SpiFlash.h"
#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"
#include "sim/SimConstants.h"

namespace tavric {
namespace {

using sim::Fault;
using sim::FaultKind;

// Far above the slowest run the sequence can make (three attempts that each wait out
// every poll budget), far below a hang.
constexpr std::uint64_t kModeledTimeBoundUs = 900ull * 1000 * 1000;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

class SoakView final : public SimpleUpdateView {
public:
    std::string process;
    std::string fileStatus;
    void ShowFileStatus(const std::string& text) override { fileStatus = text; }
    void ShowProcess(const std::string& text) override { process = text; }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override {}
};

struct Setup {
    std::size_t part = 0;
    sim::SimUsbId id = sim::kSimUpdateMode;
    std::vector<std::uint8_t> image;
    std::uint32_t oldSeed = 0;
    bool oldProtected = false;
    // The old flash holds the image with these bits wrong (address, mask), as after an
    // update with the same file that went wrong: a flash that skipped its erase then
    // still verifies almost everywhere. Empty: only the pattern.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> oldNearImage;
    // The old flash holds the image exactly (below it; the pattern above): an update
    // run again with the same file.
    bool oldIsImage = false;
};

struct Outcome {
    SimpleUpdateResult result = SimpleUpdateResult::Fail;
    std::vector<std::uint8_t> flash;
    std::uint8_t storedStatus = 0;
    bool ispOn = false;
    bool plugged = true;
    std::string process;
    std::string fileLabel;
    std::uint64_t requests = 0;
    std::uint64_t modeledUs = 0;
    bool timedOut = false;
    std::string crash;
    // The leave requests since the last enter that was carried out, and whether a
    // lying acknowledgement struck one of them.
    int leaveTries = 0;
    int leaveTriesOk = 0;
    bool leaveLied = false;
    std::uint32_t struckFromProtect = 0;  // the kinds that struck from the first protect write on
    std::vector<std::uint8_t> old;        // the flash before the run
    std::uint64_t chipErases = 0;         // chip erases the flash carried out
};

Setup MakeSetup(std::uint64_t seed) {
    sim::Rng r(seed * 0x9E3779B97F4A7C15ull + 0x5EED);
    Setup s;
    s.part = r.Below(static_cast<std::uint32_t>(sim::FlashParts().size()));
    const sim::SimUsbId ids[] = {sim::kSimUpdateMode, sim::kSimUpdateModeAlt, sim::kSimProduct};
    s.id = ids[r.Below(3)];
    // Mostly small images, some large, now and then the whole buffer or nothing.
    std::uint32_t length = 0;
    const std::uint32_t pick = r.Below(100);
    if (pick < 2) length = 0;
    else if (pick < 4) length = kImageSize;
    else if (pick < 40) length = 1 + r.Below(600);
    else if (pick < 90) length = 1 + r.Below(0x2000);
    else if (pick < 98) length = 1 + r.Below(0x10000);
    else length = 1 + r.Below(kImageSize);
    s.image.resize(length);
    std::uint8_t x = static_cast<std::uint8_t>(r.Next());
    for (auto& b : s.image) b = x = static_cast<std::uint8_t>(x * 5 + 1 + (r.Below(16) == 0 ? r.Next() : 0));
    // Erased stretches, which the program pass skips a block at a time.
    for (std::uint32_t k = r.Below(4); k > 0 && length > 0; --k) {
        const std::uint32_t at = r.Below(length);
        const std::uint32_t n = std::min<std::uint32_t>(length - at, 1 + r.Below(1024));
        std::fill_n(s.image.begin() + at, n, std::uint8_t{0xFF});
    }
    s.oldSeed = static_cast<std::uint32_t>(r.Next());
    s.oldProtected = r.Below(5) == 0;
    // Drawn last, so that the draws above stay those of every earlier seed.
    if (length > 0 && r.Below(4) == 0)
        for (std::uint32_t k = 1 + r.Below(4); k > 0; --k)
            s.oldNearImage.emplace_back(r.Below(length), static_cast<std::uint8_t>(1u << r.Below(8)));
    // Drawn last again, for the same reason.
    s.oldIsImage = length > 0 && s.oldNearImage.empty() && r.Below(6) == 0;
    return s;
}

std::vector<Fault> MakeFaults(std::uint64_t seed, std::uint64_t requests) {
    sim::Rng r(seed * 0xD1B54A32D192ED03ull + 0xFA17);
    const FaultKind kinds[] = {FaultKind::Unplug,    FaultKind::Replug,      FaultKind::Fail,
                               FaultKind::Fail,      FaultKind::LyingAck,    FaultKind::ReadFlip,
                               FaultKind::ShortRead, FaultKind::StaleAnswer, FaultKind::ProgramFlip,
                               FaultKind::StuckBusy, FaultKind::WpLow,       FaultKind::BridgeStuck,
                               FaultKind::SlowBridge};
    // A rate of 1 from a moment on: the device stops answering while it stays plugged
    // in, the one way every leave try can fail with the chip still in ISP mode.
    const double rates[] = {0.0005, 0.002, 0.005, 0.02, 1.0};
    std::vector<Fault> faults;
    for (std::uint32_t n = 1 + r.Below(2); n > 0; --n) {
        Fault f;
        f.kind = kinds[r.Below(static_cast<std::uint32_t>(std::size(kinds)))];
        f.atRequest = 1 + r.Below(static_cast<std::uint32_t>(std::max<std::uint64_t>(requests, 1)));
        // Kinds that make sense as a steady rate get one now and then.
        const bool rated = f.kind == FaultKind::Fail || f.kind == FaultKind::ReadFlip ||
                           f.kind == FaultKind::ShortRead || f.kind == FaultKind::ProgramFlip ||
                           f.kind == FaultKind::SlowBridge || f.kind == FaultKind::StaleAnswer ||
                           f.kind == FaultKind::LyingAck;
        if (rated && r.Below(3) == 0) f.rate = rates[r.Below(static_cast<std::uint32_t>(std::size(rates)))];
        faults.push_back(f);
    }
    // Now and then a bus that loses many requests from a moment on, the device still
    // answering the rest. Drawn last, so that the faults above stay those of every
    // earlier seed.
    if (r.Below(8) == 0)
        faults.push_back(
            {FaultKind::Fail, 1 + r.Below(static_cast<std::uint32_t>(std::max<std::uint64_t>(requests, 1))), 0.3});
    return faults;
}

Outcome Run(const Setup& s, const std::vector<Fault>& faults, std::uint64_t seed, UpdateMode mode) {
    Outcome o;
    ResetProgramState();
    const sim::FlashPart& part = sim::FlashParts()[s.part];
    test::SimHarness sim(s.id, part, false);
    // The old content: a cheap pattern over the whole part.
    std::vector<std::uint8_t>& memory = sim.flash().Memory();
    std::uint32_t state = s.oldSeed | 1;
    for (auto& b : memory) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state);
    }
    if (!s.oldNearImage.empty() || s.oldIsImage) {
        std::copy(s.image.begin(), s.image.end(), memory.begin());
        for (const auto& [at, mask] : s.oldNearImage) memory[at] ^= mask;
    }
    o.old = memory;
    if (s.oldProtected) sim.flash().SetStoredStatus(part.protectBits);
    std::fill(std::begin(FirmwareImage), std::end(FirmwareImage), kErasedByte);
    std::copy(s.image.begin(), s.image.end(), FirmwareImage);
    ImageLength = static_cast<std::uint32_t>(s.image.size());

    sim::FaultPlan plan;
    plan.seed = seed;
    plan.faults = faults;
    sim.io.SetFaultPlan(plan);
    sim.io.ClearLog();
    const std::uint64_t start = sim.clock.NowUs();
    // A run past the bound is a hang: the device goes away, so the run ends.
    sim.io.SetBeforeRequest([&](std::uint64_t, sim::SimDeviceId device) {
        if (sim.clock.NowUs() - start > kModeledTimeBoundUs && sim.io.IsPlugged(device)) {
            o.timedOut = true;
            sim.io.Unplug(device);
        }
    });

    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs(dialogs);
    SoakView view;
    try {
        o.result = (mode == UpdateMode::Full ? RunSimpleUpdate(view) : RunUpdate(mode, view)).result;
    } catch (const std::exception& e) {
        o.crash = e.what();
    } catch (...) {
        o.crash = "unknown exception";
    }
    sim.io.SetBeforeRequest(nullptr);
    o.modeledUs = sim.clock.NowUs() - start;
    o.requests = sim.io.Log().size();
    o.flash = memory;
    o.storedStatus = sim.flash().StoredStatus();
    o.chipErases = sim.flash().Counters().chipErases;
    o.ispOn = sim.chip().InIspMode();
    o.plugged = sim.io.IsPlugged(sim.device);
    o.process = view.process;
    o.fileLabel = view.fileStatus;
    bool protecting = false;
    for (const sim::LoggedRequest& e : sim.io.Log()) {
        // The protect step's status write: any value but the clear's 0x00.
        if (e.bRequest == sim::kReqSpiCommand && e.data.size() == 2 && e.data[0] == sim::op::kWriteStatus &&
            e.data[1] != 0x00)
            protecting = true;
        if (protecting) o.struckFromProtect |= e.faults;
        if (e.bRequest == sim::kReqIspEnter && e.ok && (e.faults & (1u << unsigned(FaultKind::LyingAck))) == 0) {
            o.leaveTries = o.leaveTriesOk = 0;
            o.leaveLied = false;
        }
        if (e.bRequest == sim::kReqIspLeave) {
            ++o.leaveTries;
            if (e.ok) ++o.leaveTriesOk;
            if (e.ok && (e.faults & (1u << unsigned(FaultKind::LyingAck)))) o.leaveLied = true;
        }
    }
    ResetProgramState();
    return o;
}

const char* ModeName(UpdateMode mode) {
    switch (mode) {
    case UpdateMode::Full: return "full";
    case UpdateMode::Fast: return "fast";
    case UpdateMode::Smart: return "smart";
    }
    return "?";
}

std::string Describe(std::uint64_t seed, const Setup& s, const std::vector<Fault>& faults, const Outcome& o,
                     UpdateMode mode) {
    std::ostringstream text;
    text << ModeName(mode) << " update, seed " << seed << ": part " << sim::FlashParts()[s.part].name << ", vid "
         << std::hex << s.id.vid << std::dec << ", image " << s.image.size() << " bytes"
         << (s.oldProtected ? ", protected" : "") << (s.oldNearImage.empty() ? "" : ", old flash near the image")
         << (s.oldIsImage ? ", old flash the image" : "") << ", faults";
    for (const Fault& f : faults) text << " " << sim::ToString(f);
    text << "; result " << static_cast<int>(o.result) << " \"" << o.process << "\", file label \"" << o.fileLabel
         << "\", " << o.requests << " requests, " << o.modeledUs / 1000 << " ms";
    return text.str();
}

bool Holds(const Outcome& o, const std::vector<std::uint8_t>& image) {
    return std::equal(image.begin(), image.end(), o.flash.begin());
}

bool ErasedAfter(const Outcome& o, std::size_t from) {
    return std::all_of(o.flash.begin() + static_cast<std::ptrdiff_t>(from), o.flash.end(),
                       [](std::uint8_t b) { return b == kErasedByte; });
}

// Faults that make an answer lie: the tool cannot see through them, so the check that
// rests on what the protect step read does not hold the tool to them when they struck
// from that step on.
constexpr std::uint32_t kLyingAnswers = 1u << unsigned(FaultKind::ReadFlip) | 1u << unsigned(FaultKind::StaleAnswer) |
                                        1u << unsigned(FaultKind::ShortRead) | 1u << unsigned(FaultKind::LyingAck);

// The smart update's rule outside the image while no chip erase reached the flash: what
// is wrong, or null. After a success also the last touched sector's bytes past the image.
const char* SectorRuleBroken(const Outcome& o, std::size_t end, bool success) {
    const std::size_t covered = (end + sim::kSectorSize - 1) / sim::kSectorSize * sim::kSectorSize;
    if (!std::equal(o.flash.begin() + static_cast<std::ptrdiff_t>(covered), o.flash.end(),
                    o.old.begin() + static_cast<std::ptrdiff_t>(covered)))
        return "a byte beyond the sectors of the image changed";
    if (!success) return nullptr;
    const auto tail = o.flash.begin() + static_cast<std::ptrdiff_t>(end);
    const auto tailEnd = o.flash.begin() + static_cast<std::ptrdiff_t>(covered);
    const bool asBefore = std::equal(tail, tailEnd, o.old.begin() + static_cast<std::ptrdiff_t>(end));
    const bool erased = std::all_of(tail, tailEnd, [](std::uint8_t b) { return b == kErasedByte; });
    return asBefore || erased ? nullptr : "success with the last sector past the image neither as before nor erased";
}

// What lies outside the image after a success, by the mode's rule: null when it holds.
const char* OutsideRuleBroken(const Outcome& o, std::size_t end, UpdateMode mode) {
    if (mode == UpdateMode::Smart && o.chipErases == 0) return SectorRuleBroken(o, end, true);
    return ErasedAfter(o, end) ? nullptr : "success with bytes past the image not erased";
}

// The violations of one seed, empty when it passes.
std::vector<std::string> Check(std::uint64_t seed, UpdateMode mode = UpdateMode::Full) {
    std::vector<std::string> violations;
    const Setup s = MakeSetup(seed);
    const Outcome clean = Run(s, {}, seed, mode);
    auto fail = [&](const std::vector<Fault>& faults, const Outcome& o, const char* what) {
        violations.push_back(std::string(what) + " -- " + Describe(seed, s, faults, o, mode));
    };
    const bool nothing = s.image.empty();
    if (!clean.crash.empty()) fail({}, clean, "crash without faults");
    if (nothing) {
        if (clean.result != SimpleUpdateResult::NothingToWrite || clean.requests != 0)
            fail({}, clean, "an empty image was not refused before any request");
        return violations;
    }
    if (clean.result != SimpleUpdateResult::Success || !Holds(clean, s.image) ||
        OutsideRuleBroken(clean, s.image.size(), mode) || clean.ispOn || (clean.storedStatus & 0x0C) != 0x0C ||
        !clean.fileLabel.empty())
        fail({}, clean, "the fault-free run did not end as a clean success");

    const std::vector<Fault> faults = MakeFaults(seed, clean.requests);
    const Outcome o = Run(s, faults, seed, mode);
    if (!o.crash.empty()) fail(faults, o, ("crash: " + o.crash).c_str());
    if (o.timedOut || o.modeledUs > kModeledTimeBoundUs) fail(faults, o, "hang: past the bound on modeled time");
    if (o.result == SimpleUpdateResult::Success) {
        if (!Holds(o, s.image)) fail(faults, o, "success while the flash differs from the image");
        if (const char* broken = OutsideRuleBroken(o, s.image.size(), mode)) fail(faults, o, broken);
        if ((o.struckFromProtect & kLyingAnswers) == 0 && (o.storedStatus & 0x0C) != 0x0C && o.fileLabel.empty())
            fail(faults, o, "success with the flash unprotected and the panel silent");
    }
    if (o.result != SimpleUpdateResult::Success && mode == UpdateMode::Smart && o.chipErases == 0) {
        if (const char* broken = SectorRuleBroken(o, s.image.size(), false)) fail(faults, o, broken);
    }
    if (o.ispOn && o.plugged) {
        if (o.leaveTriesOk > 0 && !o.leaveLied) fail(faults, o, "ISP mode left on although a leave try went through");
        if (o.leaveTriesOk == 0 && o.fileLabel != kStillInUpdateModeText)
            fail(faults, o, "ISP mode left on and the panel does not say so");
        if (o.leaveTriesOk == 0 && o.leaveTries != 1 + kLeaveRetries)
            fail(faults, o, "ISP mode left on before every leave try was made");
    }
    return violations;
}

void Soak(UpdateMode mode) {
    const std::uint64_t first = EnvNumber("TAVRIC_SOAK_FIRST", 1);
    const std::uint64_t count = EnvNumber("TAVRIC_SOAK_SEEDS", 300);
    std::vector<std::string> violations;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        for (std::string& v : Check(seed, mode)) violations.push_back(std::move(v));
    }
    std::string report;
    for (std::size_t i = 0; i < violations.size() && i < 25; ++i) report += violations[i] + "\n";
    EXPECT_TRUE(violations.empty()) << violations.size() << " violations in " << count << " seeds from " << first
                                    << ":\n"
                                    << report;
}

TEST(SimpleUpdateSoak, EverySeedEndsSafely) { Soak(UpdateMode::Full); }
TEST(SimpleUpdateSoak, EverySeedEndsSafelyInTheFastUpdate) { Soak(UpdateMode::Fast); }
TEST(SimpleUpdateSoak, EverySeedEndsSafelyInTheSmartUpdate) { Soak(UpdateMode::Smart); }

}  // namespace
}  // namespace tavric
