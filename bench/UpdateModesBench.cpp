// The full, fast and smart updates against the physical floor. For a 256 KiB image on
// each simulated flash part, at the high-speed (125 us per request) and the full-speed
// (1 ms) profile, on the virtual clock: the modeled time of the whole update (from the
// confirmation to the verdict), its ratio to the floor, and the requests sent beside
// the count the algorithm requires (docs/performance.md derives both). The smart update
// runs three times: on a flash that holds the image already, one that differs in one
// sector, and one that holds another image. Exits non-zero when a goal is not met.
//
// A plain program, run by hand: `build/bench/tavric_update_bench`.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "QuietUi.h"
#include "control/ProgramState.h"
#include "device/VeltraxUsb.h"
#include "flash/FastPasses.h"
#include "flash/FlashPartTable.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "flash/SmartUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "sim/FlashParts.h"
#include "sim/SimDeviceIo.h"

namespace {

using namespace tavric;
using namespace tavric::bench;

// The one byte that differs in the "one sector" job: the middle of the sector at 0x20000.
constexpr std::uint32_t kChangedAt = 0x20800;

// The process label's texts with the modeled time and the request count at which each
// came, so that the phases can be told apart.
class PhaseView final : public SimpleUpdateView {
public:
    PhaseView(Clock& clock, sim::SimDeviceIo& io) : clock_(clock), io_(io) {}
    struct Mark {
        std::string text;
        std::uint64_t us;
        std::uint64_t requests;
    };
    std::vector<Mark> marks;

    void ShowProcess(const std::string& text) override {
        if (!marks.empty() && marks.back().text == text) return;
        marks.push_back({text, clock_.NowUs(), io_.RequestCount()});
    }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override {}

    // Summed over every `from` and the first `to` after it (the smart update programs
    // sector by sector, each with its own pass).
    std::uint64_t Us(const std::string& from, const std::string& to) const {
        std::uint64_t us = 0;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (marks[i].text != from) continue;
            for (std::size_t j = i + 1; j < marks.size(); ++j) {
                if (marks[j].text != to) continue;
                us += marks[j].us - marks[i].us;
                break;
            }
        }
        return us;
    }

private:
    Clock& clock_;
    sim::SimDeviceIo& io_;
};

enum class OldFlash { Other, Same, OneSector };

struct Job {
    UpdateMode mode;
    OldFlash old;
    const char* name;
};

struct Result {
    bool ok = false;
    std::uint64_t us = 0;
    std::uint64_t requests = 0;
    std::uint64_t readUs = 0;     // blank check and verify (or compare and verify)
    std::uint64_t programUs = 0;  // the program phase
    std::vector<PhaseView::Mark> marks;
};

Result RunJob(const sim::FlashPart& part, sim::LatencyProfile speed, const Job& job,
              const std::vector<std::uint8_t>& image) {
    ResetProgramState();
    VirtualClock clock;
    ScopedClock scopedClock(clock);
    OkDialogs dialogs;
    ScopedDialogs scopedDialogs(dialogs);
    sim::SimDeviceIo io;
    io.SetLogging(false);
    io.SetLatencyProfile(speed);
    const sim::SimDeviceId device = io.Plug(sim::kSimUpdateMode, part);
    std::vector<std::uint8_t>& memory = io.Flash(device).Memory();
    switch (job.old) {
    case OldFlash::Other: {
        const std::vector<std::uint8_t> other = RandomBytes(part.sizeBytes, 0x1234567u);
        std::copy(other.begin(), other.end(), memory.begin());
        break;
    }
    case OldFlash::Same:
    case OldFlash::OneSector:
        std::copy(image.begin(), image.end(), memory.begin());
        if (job.old == OldFlash::OneSector) memory[kChangedAt] = static_cast<std::uint8_t>(~memory[kChangedAt]);
        break;
    }
    Usb.SetDeviceIo(&io);
    Usb.SetAudioPath(false);
    Usb.SetMatchText("vid_2fc6&pid_6000");
    Usb.Connect();
    std::copy(image.begin(), image.end(), FirmwareImage);
    ImageLength = static_cast<std::uint32_t>(image.size());
    io.ResetCounters();
    PhaseView view(clock, io);
    const std::uint64_t start = clock.NowUs();
    const SimpleUpdateResult r = RunUpdate(job.mode, view).result;
    Result result;
    result.us = clock.NowUs() - start;
    result.requests = io.RequestCount();
    result.ok = r == SimpleUpdateResult::Success && std::equal(image.begin(), image.end(), memory.begin());
    result.readUs =
        view.Us("Start Blanking Check", "Blanking Success") + view.Us("Start Verifying Check", "Verifying Success");
    result.programUs = view.Us("Start Programming", "Programming Success");
    result.marks = view.marks;
    Usb.Close();
    Usb.ClearFound();
    Usb.SetDeviceIo(nullptr);
    ResetProgramState();
    return result;
}

// ---- Requests the algorithms require (docs/performance.md) ---------------------------

constexpr std::uint64_t kStatusRead = 3;  // command with answer, one ready poll, fetch
constexpr std::uint64_t kRead = 3;        // the same for a flash read of any length
constexpr std::uint64_t kPollSleepUs = 10'000;

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Status reads of a poll whose first sample comes `firstUs` after the busy time began
// and the next ones `periodUs` apart: the ones that see it busy, and the one that does not.
std::uint64_t PollReads(std::uint64_t busyUs, std::uint64_t firstUs, std::uint64_t periodUs) {
    return 1 + (busyUs > firstUs ? CeilDiv(busyUs - firstUs, periodUs) : 0);
}

struct Required {
    std::uint64_t isp = 0;      // enter (request, bank, two registers) and leave (request, bank, register)
    std::uint64_t id = 0;       // the flash ID read
    std::uint64_t compare = 0;  // smart: the reads of the comparison
    std::uint64_t clear = 0;
    std::uint64_t erase = 0;  // the chip erase, or the smart update's sector erases
    std::uint64_t blank = 0;
    std::uint64_t program = 0;
    std::uint64_t verify = 0;
    std::uint64_t protect = 0;
    std::uint64_t Total() const { return isp + id + compare + clear + erase + blank + program + verify + protect; }
};

struct Model {
    const sim::FlashPart& part;
    std::uint64_t t;  // one request, microseconds
    std::uint32_t length;
    std::uint16_t block;  // the program block size the part gets
    bool aai;

    std::uint64_t Period() const { return kStatusRead * t + kPollSleepUs; }
    // Write enable, status write, busy poll (the clear and the protect).
    std::uint64_t StatusWrite() const { return 2 + kStatusRead * PollReads(part.writeStatusUs, t, Period()); }
    std::uint64_t ChipErase() const {
        return 2 + kStatusRead * PollReads(part.chipEraseUs, kPollSleepUs + t, Period());
    }
    std::uint64_t SectorErase() const {
        return 2 + kStatusRead * PollReads(part.sectorEraseUs, kPollSleepUs + t, Period());
    }
    std::uint64_t Reads(std::uint64_t bytes, std::uint64_t size) const { return kRead * CeilDiv(bytes, size); }
    std::uint64_t Blocks(std::uint64_t bytes) const { return CeilDiv(bytes, block); }
    // The full pass: per page a status read, write enable, the two program requests and
    // the ready poll after 1 ms; word programming: a status read, then per block a write
    // enable, block/2 words and a write disable.
    std::uint64_t FullProgram(std::uint64_t bytes) const {
        return aai ? kStatusRead + Blocks(bytes) * (2 + block / 2) : Blocks(bytes) * (kStatusRead + 1 + 2 + 1);
    }
    // Status reads after a page program until one finds it done: the k-th command comes
    // (3k - 2) t after the program's last request.
    std::uint64_t PagePolls() const {
        std::uint64_t k = 1;
        while ((3 * k - 2) * t < part.pageProgramUs) ++k;
        return k;
    }
    // The fast pass: one status read before the first page, then per page write enable,
    // the two program requests and the polls.
    std::uint64_t FastProgram(std::uint64_t bytes) const {
        if (aai) return FullProgram(bytes);
        return kStatusRead + Blocks(bytes) * (1 + 2 + kStatusRead * PagePolls());
    }
    // The part table's times the smart update weighs (docs/performance.md).
    std::uint64_t ProgramUs(std::uint64_t bytes) const {
        return Blocks(bytes) * (aai ? std::uint64_t{block / 2u} * part.aaiWordUs : part.pageProgramUs);
    }
};

Required FullRequired(const Model& m, bool fast) {
    Required r;
    r.isp = 4 + 3;
    r.id = 3;
    r.clear = m.StatusWrite();
    r.erase = m.ChipErase();
    const std::uint64_t readSize = fast ? kFastReadBlock : kFlashBlockSize;
    r.blank = r.verify = m.Reads(m.length, readSize);
    r.program = fast ? m.FastProgram(m.length) : m.FullProgram(m.length);
    r.protect = m.StatusWrite();
    return r;
}

// The smart update of a flash that holds the image except in the sectors `differing`
// (their indices, ascending), whose first differing byte lies `offsetInSector` into them.
Required SmartRequired(const Model& m, const std::vector<std::uint32_t>& differing, std::uint32_t offsetInSector) {
    const std::uint32_t sectors = static_cast<std::uint32_t>(CeilDiv(m.length, kSectorSize));
    const std::uint64_t sectorReads = m.Reads(kSectorSize, kFastReadBlock);  // 4096 bytes, never across sectors
    const std::uint64_t fullUs = m.part.chipEraseUs + m.ProgramUs(m.length);
    const std::uint64_t sectorUs = m.part.sectorEraseUs + m.ProgramUs(kSectorSize);
    Required r;
    r.isp = 4 + 3;
    r.id = 3;
    r.protect = m.StatusWrite();
    // Up to the sector at which the differing ones cost more than the full update.
    std::uint32_t found = 0;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const bool differs = std::find(differing.begin(), differing.end(), s) != differing.end();
        if (!differs) {
            r.compare += sectorReads;
            continue;
        }
        r.compare += kRead * (offsetInSector / kFastReadBlock + 1);
        if (++found * sectorUs > fullUs) {
            const Required full = FullRequired(m, true);
            r.clear = full.clear;
            r.erase = full.erase;
            r.blank = full.blank;
            r.program = full.program;
            r.verify = full.verify;
            return r;
        }
    }
    if (!differing.empty()) {
        r.clear = m.StatusWrite();
        r.erase = differing.size() * m.SectorErase();
        r.program = differing.size() * m.FastProgram(kSectorSize);
    }
    r.verify = m.Reads(m.length, kFastReadBlock);
    return r;
}

// ---- The physical floor ------------------------------------------------------------------

// The chip erase, every page (or word) at the datasheet's time, and the reads at three
// requests per 64 bytes.
struct Floor {
    double eraseS, programS, readS;
    double Total() const { return eraseS + programS + readS; }
};

Floor FloorOf(const sim::FlashPart& part, std::uint32_t length, std::uint64_t t) {
    Floor f;
    f.eraseS = part.chipEraseUs * 1e-6;
    f.programS = part.aaiWordProgram ? (length / 2.0) * part.aaiWordUs * 1e-6
                                     : static_cast<double>(CeilDiv(length, part.pageSize)) * part.pageProgramUs * 1e-6;
    f.readS = 3.0 * (length / 64.0) * static_cast<double>(t) * 1e-6;
    return f;
}

struct Row {
    std::string part;
    const char* speed;
    const char* job;
    UpdateMode mode;
    Result result;
    Required required;
    Floor floor;
};

const Row* Find(const std::vector<Row>& rows, const std::string& part, const char* speed, const char* job) {
    for (const Row& r : rows)
        if (r.part == part && std::string(r.speed) == speed && std::string(r.job) == job) return &r;
    return nullptr;
}

std::string Short(const char* name) {
    const std::string n = name;
    return n.substr(0, n.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
    const bool verbose = argc > 1 && std::string(argv[1]) == "-v";
    const std::vector<std::uint8_t> image = RandomImage();
    const Job jobs[] = {
        {UpdateMode::Full, OldFlash::Other, "full"},
        {UpdateMode::Fast, OldFlash::Other, "fast"},
        {UpdateMode::Smart, OldFlash::Same, "smart, same image"},
        {UpdateMode::Smart, OldFlash::OneSector, "smart, one sector"},
        {UpdateMode::Smart, OldFlash::Other, "smart, other image"},
    };
    std::vector<std::uint32_t> allSectors;
    for (std::uint32_t s = 0; s < kImageBytes / kSectorSize; ++s) allSectors.push_back(s);
    std::vector<Row> rows;
    std::printf(
        "Full, fast and smart updates of a 256 KiB image (random bytes: no block is blank),\n"
        "from the confirmation to the verdict, on the virtual clock\n");
    for (const sim::LatencyProfile speed : {sim::LatencyProfile::HighSpeed, sim::LatencyProfile::FullSpeed}) {
        const std::uint64_t t = sim::LatencyUs(speed);
        const char* speedName = speed == sim::LatencyProfile::HighSpeed ? "high" : "full";
        std::printf("\n%s speed (%llu us per request)\n", speed == sim::LatencyProfile::HighSpeed ? "High" : "Full",
                    static_cast<unsigned long long>(t));
        std::printf("%-7s %-19s %10s %9s %7s %10s %10s %9s %10s\n", "part", "update", "modeled s", "floor s", "ratio",
                    "required", "sent", "reads s", "program s");
        for (const sim::FlashPart& part : sim::FlashParts()) {
            const FlashProgramMode mode = ProgramModeFor(part.jedecId);
            const Model model{part, t, kImageBytes, mode.programBlockSize, mode.aaiWordProgram};
            const Floor floor = FloorOf(part, kImageBytes, t);
            for (const Job& job : jobs) {
                Row row{Short(part.name), speedName, job.name, job.mode, RunJob(part, speed, job, image), {}, floor};
                switch (job.old) {
                case OldFlash::Other:
                    row.required = job.mode == UpdateMode::Smart ? SmartRequired(model, allSectors, 0)
                                                                 : FullRequired(model, job.mode == UpdateMode::Fast);
                    break;
                case OldFlash::Same: row.required = SmartRequired(model, {}, 0); break;
                case OldFlash::OneSector:
                    row.required = SmartRequired(model, {kChangedAt / kSectorSize}, kChangedAt % kSectorSize);
                    break;
                }
                const Result& r = row.result;
                std::printf("%-7s %-19s %10.3f %9.3f %7.3f %10llu %10llu %9.3f %10.3f%s\n", row.part.c_str(), job.name,
                            r.us * 1e-6, floor.Total(), r.us * 1e-6 / floor.Total(),
                            static_cast<unsigned long long>(row.required.Total()),
                            static_cast<unsigned long long>(r.requests), r.readUs * 1e-6, r.programUs * 1e-6,
                            r.ok ? "" : "  FAILED");
                if (verbose)
                    for (const auto& m : r.marks)
                        std::printf("      %10.6f %8llu %s\n", m.us * 1e-6, static_cast<unsigned long long>(m.requests),
                                    m.text.c_str());
                rows.push_back(std::move(row));
            }
        }
    }

    std::printf(
        "\nThe floor: the chip erase, every page (or word) at its datasheet time, and three\n"
        "requests per 64 bytes read at the request time\n");
    std::printf("%-7s %-5s %9s %9s %9s %9s\n", "part", "speed", "erase s", "program s", "reads s", "floor s");
    for (const Row& r : rows) {
        if (std::string(r.job) != "full") continue;
        std::printf("%-7s %-5s %9.3f %9.3f %9.3f %9.3f\n", r.part.c_str(), r.speed, r.floor.eraseS, r.floor.programS,
                    r.floor.readS, r.floor.Total());
    }

    bool allMet = true;
    std::printf("\nGoals\n");
    auto goal = [&](const std::string& text, bool met, const std::string& figures) {
        std::printf("  %-74s %s  (%s)\n", text.c_str(), met ? "met" : "NOT MET", figures.c_str());
        allMet = allMet && met;
    };
    auto ratio = [&](const std::string& part, const char* speed) {
        const Row* r = Find(rows, part, speed, "fast");
        return r ? r->result.us * 1e-6 / r->floor.Total() : 1e9;
    };
    char figures[160];
    for (const auto& [part, limit] :
         std::vector<std::pair<std::string, double>>{{"EF4013", 1.2}, {"C22013", 1.2}, {"C22213", 2.0}}) {
        const double high = ratio(part, "high"), full = ratio(part, "full");
        std::snprintf(figures, sizeof figures, "high %.2fx, full %.2fx", high, full);
        char text[96];
        std::snprintf(text, sizeof text, "fast, %s: at most %.1fx the floor at both speeds", part.c_str(), limit);
        goal(text, high <= limit && full <= limit, figures);
    }
    for (const char* speed : {"high", "full"}) {
        const Row* fast = Find(rows, "BF258D", speed, "fast");
        const Row* full = Find(rows, "BF258D", speed, "full");
        if (!fast || !full) continue;
        std::snprintf(figures, sizeof figures, "reads %.3f s, floor's reads %.3f s", fast->result.readUs * 1e-6,
                      fast->floor.readS);
        goal(std::string("fast, BF258D, ") + speed + " speed: the reads within the floor's",
             fast->result.readUs * 1e-6 <= fast->floor.readS + 1e-9, figures);
        std::snprintf(figures, sizeof figures, "%.3f s against %.3f s", fast->result.programUs * 1e-6,
                      full->result.programUs * 1e-6);
        goal(std::string("fast, BF258D, ") + speed + " speed: program phase no slower than the full update's",
             fast->result.programUs <= full->result.programUs, figures);
    }
    const std::string defaultPart = Short(sim::DefaultFlashPart().name);
    const Row* full = Find(rows, defaultPart, "high", "full");
    const Row* fast = Find(rows, defaultPart, "high", "fast");
    const struct {
        const char* job;
        double limit;
        bool ofFast;
    } smartGoals[] = {
        {"smart, same image", 0.15, false}, {"smart, one sector", 0.25, false}, {"smart, other image", 1.05, true}};
    for (const auto& g : smartGoals) {
        const Row* r = Find(rows, defaultPart, "high", g.job);
        const Row* of = g.ofFast ? fast : full;
        if (!r || !of) continue;
        const double share = static_cast<double>(r->result.us) / static_cast<double>(of->result.us);
        if (g.ofFast)
            std::snprintf(figures, sizeof figures, "%.3fx: %.3f s against %.3f s", share, r->result.us * 1e-6,
                          of->result.us * 1e-6);
        else
            std::snprintf(figures, sizeof figures, "%.1f%%: %.3f s against %.3f s", 100 * share, r->result.us * 1e-6,
                          of->result.us * 1e-6);
        char text[120];
        if (g.ofFast)
            std::snprintf(text, sizeof text, "%s, %s, high speed: at most %.2fx the fast update", g.job,
                          defaultPart.c_str(), g.limit);
        else
            std::snprintf(text, sizeof text, "%s, %s, high speed: at most %.0f%% of the full update", g.job,
                          defaultPart.c_str(), 100 * g.limit);
        goal(text, share <= g.limit, figures);
    }
    bool countsEqual = true, flashOk = true;
    std::size_t countsOff = 0;
    for (const Row& r : rows) {
        countsEqual = countsEqual && r.result.requests == r.required.Total();
        countsOff += r.result.requests == r.required.Total() ? 0 : 1;
        flashOk = flashOk && r.result.ok;
    }
    std::snprintf(figures, sizeof figures, "%zu of %zu updates differ", countsOff, rows.size());
    goal("requests sent equal the requests required", countsEqual, figures);
    std::snprintf(figures, sizeof figures, "%zu updates", rows.size());
    goal("every update succeeded and the flash holds the image", flashOk, figures);
    return allMet ? 0 : 1;
}
