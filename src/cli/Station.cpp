/*
 * Updates devices as they appear, each in a child process of its own, until a count is reached or
 * something stops the station. Run is the one loop: Look finds devices and calls Start, the
 * children's JSON lines go to OnLine, an ended child goes to Finish, and Summary gives the exit
 * code. The device key ties together rows, update numbers and last results, while labels are just
 * for people. Once stopping_ is set no update starts, but those under way are followed to their
 * ends. The configuration, the world and the output are held by reference and must outlive the
 * run.
 */
#include "cli/Station.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/StationTable.h"
#include "cli/StationTracker.h"
#include "platform/ChildProcess.h"

namespace tavric::cli {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);  // at most ten a second
// A child that closed its output is about to exit: look again soon.
constexpr int kReapPollMs = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A missing key, a value of another type and a JSON value that is no object all give an empty
// string. Finish relies on this when no verdict came and reads its fields from a null value.
std::string Text(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double Number(const Json& j, const char* key, double otherwise) {
    if (!j.is_object()) return otherwise;
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : otherwise;
}

// A device without a serial number gets null here, not an empty string.
OJson DeviceJson(const StationDevice& d) {
    return {{"path", d.path}, {"serial", d.serial.empty() ? OJson() : OJson(d.serial)}, {"kind", d.kind}};
}

std::string Label(const StationDevice& d) { return d.serial.empty() ? d.path : d.serial; }

// One update under way: its child and what its lines have said so far.
struct Update {
    // A copy, because the list the device came from is gone while the update still runs.
    StationDevice device;
    int number = 0;  // the device's how-manyth update
    std::unique_ptr<ChildProcess> child;
    // Empty while no start is in the ledger; Finish then writes no end.
    std::string ledgerId;
    Clock::time_point started;
    std::vector<std::pair<std::string, double>> phases;
    std::string phase;
    // In seconds of the child's own elapsed_s, not of this process's clock.
    double phaseStartS = 0;
    // Null until the verdict line arrives.
    Json verdict;
    std::string lastMessage;
    // The last non-empty stderr line, used as the message when the verdict brings none.
    std::string lastError;
};

// The phase under way ends at `atS` (on the update's clock): its time is added to its phase's.
void EndPhase(Update& update, double atS) {
    // True before the first phase line, when there is nothing to close.
    if (update.phase.empty()) return;
    // A phase from 2.5 s to 6 s adds 3.5 s. A time before the phase's start adds 0, so a sum
    // cannot shrink.
    AddPhaseSeconds(update.phases, update.phase, std::max(0.0, atS - update.phaseStartS));
}

// The station's output in each mode: the live table on a terminal, one line per
// update's start and end on plain output, one JSON line per device event.
class StationView {
public:
    StationView(Output& output, const StationConfig& config) : output_(output), config_(config) {}

    void Event(OJson event) {
        if (!output_.Json()) return;
        // The ordered JSON keeps the order of insertion, so "event" leads the line and the
        // caller's fields follow.
        OJson line = {{"event", "station"}};
        line.update(event);
        output_.Event(line);
    }
    void Plain(const std::string& text) {
        if (output_.Mode() != OutputMode::Plain) return;
        std::fprintf(config_.out, "%s\n", text.c_str());
        std::fflush(config_.out);
    }
    void Table(const std::vector<StationRow>& rows, bool now) {
        if (output_.Mode() != OutputMode::Terminal) return;
        const auto t = Clock::now();
        // A change 40 ms after the last drawing is just noted in pending_. Run then asks again
        // through Pending(), so the newest state gets drawn even if nothing else changes.
        if (!now && t - lastDraw_ < kRedrawInterval) {
            pending_ = true;
            return;
        }
        lastDraw_ = t;
        pending_ = false;
        // One line less than the terminal has, because the cursor ends up below the last row. A
        // table of full height would scroll, and the way back up would miss its first line.
        const std::vector<std::string> lines =
            StationTableLines(rows, config_.width, config_.height > 1 ? config_.height - 1 : 0);
        std::string text = "\r";
        // Moves the cursor up to the first line of the last table. Left out for 0, which terminals
        // take as 1.
        if (drawn_ > 0) text += "\033[" + std::to_string(drawn_) + "A";
        // Each line is cleared before it is written, so a shorter text leaves no remains of a
        // longer one.
        for (const std::string& line : lines) text += "\033[K" + line + "\n";
        std::fputs(text.c_str(), config_.out);
        std::fflush(config_.out);
        drawn_ = lines.size();
    }
    // Draws a table that was held back, without regard to the interval.
    void Flush(const std::vector<StationRow>& rows) {
        if (pending_) Table(rows, true);
    }
    bool Pending() const { return pending_; }
    // A line was written below the table (an error): the next table is drawn below it.
    void Break() { drawn_ = 0; }

private:
    Output& output_;
    const StationConfig& config_;
    Clock::time_point lastDraw_{};
    std::size_t drawn_ = 0;
    bool pending_ = false;
};

class Station {
public:
    Station(const StationConfig& config, StationWorld& world, Output& output)
        : config_(config), world_(world), output_(output), view_(output, config) {}

    int Run();

private:
    StationRow& Row(const StationDevice& device);
    void Look();
    void Start(const StationDevice& device);
    void OnLine(Update& update, const std::string& line);
    void Finish(Update& update);
    bool MayStartMore() const;
    int Summary();

    const StationConfig& config_;
    StationWorld& world_;
    Output& output_;
    StationView view_;
    StationTracker tracker_;
    std::vector<StationRow> rows_;
    // Indexes and not pointers, since rows_ moves its elements when it grows.
    std::map<std::string, std::size_t> rowOf_;
    std::map<std::string, int> updatesOf_;
    std::map<std::string, StationDevice> lastSeen_;
    std::vector<std::unique_ptr<Update>> running_;
    std::vector<StationFailure> failures_;
    // Runs parallel to failures_: both get their entry together, and the same index means the same
    // failure.
    std::vector<std::string> failedKeys_;  // the device of each failure
    // Overwritten by each update of a device, so it holds how the last one ended; the exit code
    // depends on it.
    std::map<std::string, bool> lastFailed_;
    StationCounts counts_;
    // Set by an interrupt, a ledger that cannot be written or a refusing child, and not cleared
    // again.
    bool stopping_ = false;
    bool ledgerFailed_ = false;
    bool refused_ = false;  // an update process refused what it was given
    bool changed_ = false;
    bool resultChanged_ = false;  // drawn at once, not at the next redraw
};

StationRow& Station::Row(const StationDevice& device) {
    const auto found = rowOf_.find(device.key);
    if (found != rowOf_.end()) return rows_[found->second];
    // The index is taken before the row is added. The reference returned holds until a new device
    // gets its row.
    rowOf_[device.key] = rows_.size();
    rows_.push_back({Label(device), "", -1, "", 0});
    return rows_.back();
}

bool Station::MayStartMore() const {
    if (stopping_) return false;
    // Running updates count as if they will succeed, so the count is not exceeded. With 5 wanted,
    // 3 done and 2 running, none starts; if one of the two fails, 3 + 1 leaves room for another.
    return config_.count == 0 || counts_.succeeded + running_.size() < config_.count;
}

void Station::Look() {
    const std::vector<StationDevice> present = world_.List();
    std::vector<SeenDevice> seen;
    // Points into `present`, which must stay unchanged until the starts below are done.
    std::map<std::string, const StationDevice*> byKey;
    for (const StationDevice& d : present) {
        seen.push_back({d.key, d.updatable});
        byKey.emplace(d.key, &d);
    }
    // Gone since the last look.
    for (const auto& [key, device] : lastSeen_) {
        // Still there, so it is not reported as gone.
        if (byKey.count(key)) continue;
        view_.Event({{"what", "gone"}, {"device", DeviceJson(device)}});
    }
    for (const StationDevice& d : present) {
        // Seen at the last look already: a device is reported once for as long as it stays.
        if (lastSeen_.count(d.key)) continue;
        StationRow& row = Row(d);
        if (!d.updatable) {
            row.result = "cannot take an update (" + d.kind + ")";
            changed_ = true;
        }
        view_.Event({{"what", "appeared"}, {"device", DeviceJson(d)}, {"updatable", d.updatable}});
    }
    // Replaced after both comparisons, which need the devices of the previous look.
    lastSeen_.clear();
    for (const StationDevice& d : present) lastSeen_.emplace(d.key, d);

    for (const std::string& key : tracker_.Observe(seen)) {
        // Asked before each start, because Start itself adds to running_ or sets stopping_.
        if (!MayStartMore()) break;
        Start(*byKey[key]);
    }
}

void Station::Start(const StationDevice& device) {
    auto update = std::make_unique<Update>();
    update->device = device;
    // Counted from 1 per device, across all its updates in this run.
    update->number = ++updatesOf_[device.key];
    StationRow& row = Row(device);
    row.updates = update->number;
    row.step = "";
    row.percent = -1;
    changed_ = true;
    if (config_.ledger) {
        // On the disk before the child can enter ISP mode.
        LedgerStart start;
        start.command = "station";
        start.device = {device.path, device.serial, device.kind};
        start.file = config_.fileInfo;
        std::string problem;
        if (!config_.ledger->WriteStart(start, update->ledgerId, problem)) {
            // No update goes unrecorded: the station stops here.
            output_.Error(problem + "; the station stops");
            view_.Break();
            row.result = "not started (ledger)";
            ledgerFailed_ = true;
            stopping_ = true;
            // Nothing ran, so the number is taken back. Summary leaves out devices whose number is
            // 0.
            --updatesOf_[device.key];
            return;
        }
    }
    // The child's general options and those of the device come before the command, the update's
    // options and the file after it.
    std::vector<std::string> arguments = config_.childOptions;
    for (const std::string& o : world_.ChildOptions(device)) arguments.push_back(o);
    for (const char* o : {"--json", "--yes", "update"}) arguments.emplace_back(o);
    for (const std::string& o : config_.updateOptions) arguments.push_back(o);
    arguments.push_back(config_.file);
    update->child = std::make_unique<ChildProcess>();
    update->started = Clock::now();
    std::string problem;
    // Before the child is started, so that the Ended call in Finish has its counterpart even when
    // the start fails.
    tracker_.Started(device.key);
    if (!update->child->Start(config_.program, arguments, problem)) {
        update->lastError = problem;
        output_.Error(problem);
        view_.Break();
        // A failed start ends like any other update: Finish counts it and writes the end that
        // belongs to the ledger's start. It is not in running_, so Run does not finish it again.
        Finish(*update);
        return;
    }
    row.result = "updating";
    view_.Event({{"what", "started"}, {"device", DeviceJson(device)}, {"update", update->number}});
    view_.Plain(Label(device) + ": update " + std::to_string(update->number) + " started");
    // Last, because the move empties `update`, which the lines above still read.
    running_.push_back(std::move(update));
}

void Station::OnLine(Update& update, const std::string& line) {
    // Without exceptions: a line that is no JSON gives a value that is no object, and is skipped.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    const std::string event = Text(j, "event");
    StationRow& row = Row(update.device);
    if (event == "phase") {
        const std::string phase = Text(j, "phase");
        // Without a time the new phase begins where the old one did, and the old one gets 0 s.
        const double at = Number(j, "elapsed_s", update.phaseStartS);
        // Before the name and start are replaced, since EndPhase reads both. With erase from 1.2 s
        // and program from 9.7 s, erase gets 8.5 s.
        EndPhase(update, at);
        update.phase = phase;
        update.phaseStartS = at;
        row.step = phase;
        row.percent = -1;
        changed_ = true;
        OJson e = {{"what", "phase"},
                   {"device", DeviceJson(update.device)},
                   {"update", update.number},
                   {"phase", phase},
                   {"text", Text(j, "text")}};
        if (j.contains("attempt")) e["attempt"] = j["attempt"];
        view_.Event(e);
    } else if (event == "progress") {
        // A progress line without a whole number, such as one with null, leaves the row as it is.
        if (j.contains("progress") && j["progress"].is_number_integer()) {
            const int percent = j["progress"].get<int>();
            // Lines that repeat the percentage are dropped, so the output gets an event per change
            // and not per block.
            if (percent != row.percent) {
                row.percent = percent;
                changed_ = true;
                view_.Event({{"what", "progress"},
                             {"device", DeviceJson(update.device)},
                             {"update", update.number},
                             {"phase", Text(j, "phase")},
                             {"progress", percent}});
            }
        }
    } else if (event == "message") {
        update.lastMessage = Text(j, "text");
    } else if (event == "verdict") {
        // Takes the contents of `j`, so nothing may read it after this.
        update.verdict = std::move(j);
    }
}

void Station::Finish(Update& update) {
    ChildExit exit;
    // A child that did not start has no exit to wait for; `exit` keeps its initial values.
    if (update.child && update.child->Started()) exit = update.child->Wait();
    const Json& v = update.verdict;
    const bool hasVerdict = v.is_object();
    int code = exit.code;
    std::string result = Text(v, "result");
    // Without a verdict the exit code gives the result its name.
    if (result.empty()) result = ResultName(code);
    // The process's own code rules: a verdict of success from a process that then
    // failed (its output could not be written, say) is no success.
    if (code != kExitOk && result == "success") result = "fail";
    // The other way round, exit code 0 with a verdict of "fail" becomes kExitFailed. From here on
    // the code and the result agree on success.
    if (code == kExitOk && result != "success") code = kExitFailed;
    std::string message = Text(v, "message");
    // The verdict's own words come first, then the last error line, then a sentence made from the
    // exit. A signalled exit carries 128 plus the signal, so 139 names signal 11.
    if (message.empty()) {
        if (!update.lastError.empty()) message = update.lastError;
        else if (exit.signalled) message = "the update process was ended by signal " + std::to_string(exit.code - 128);
        else message = "the update process ended without a verdict (exit " + std::to_string(exit.code) + ")";
    }
    std::string cause = Text(v, "cause");
    // Each of these fills the cause just while it is empty, so the verdict's own cause stays, and
    // "no-verdict" comes after the more exact ones.
    if (cause.empty() && code == kExitDeviceLost) cause = "device-lost";
    if (cause.empty() && code == kExitInterrupted) cause = "interrupted";
    if (cause.empty() && !hasVerdict && result != "success") cause = "no-verdict";
    const std::string flash = Text(v, "flash");
    const bool succeeded = result == "success";
    const bool lost = code == kExitDeviceLost;

    // The modeled time when the update ran on the simulator's clock, else the real one.
    const bool modeled = v.is_object() && v.contains("modeled_s");
    const double endS = modeled ? Number(v, "modeled_s", 0) : Seconds(Clock::now() - update.started);
    // No further phase line will close the last phase, and its time has to be in before the phases
    // go to the ledger.
    EndPhase(update, endS);

    // A refusal that is no device's fault (the options, the file, the build) would
    // refuse every other device alike: the station stops starting updates.
    if (code == kExitUsage || code == kExitFileMissing || code == kExitFileRefused || code == kExitIspUnavailable) {
        // Said once: other children may refuse for the same reason while the station is stopping.
        if (!stopping_) {
            output_.Error("the update process refused to start: " + message + "; the station stops");
            view_.Break();
        }
        stopping_ = true;
        refused_ = true;
    }
    tracker_.Ended(update.device.key, succeeded, lost);
    if (lost) world_.Lost(update.device);
    if (succeeded) {
        ++counts_.succeeded;
        // Every earlier failure of this device is marked repaired. They are found by key, since
        // the label is made for display.
        for (std::size_t i = 0; i < failures_.size(); ++i)
            if (failedKeys_[i] == update.device.key) failures_[i].repaired = true;
    } else {
        // Interrupted updates have their own count but are still listed among the failures.
        if (result == "interrupted") ++counts_.interrupted;
        else ++counts_.failed;
        failures_.push_back({Label(update.device), message, cause, flash, false});
        failedKeys_.push_back(update.device.key);
    }
    lastFailed_[update.device.key] = !succeeded;

    if (config_.ledger && !update.ledgerId.empty()) {
        LedgerEnd end;
        end.result = result;
        end.exitCode = code;
        end.cause = cause;
        end.flash = Text(v, "flash_state");
        end.flashText = flash;
        end.message = message;
        end.attempts = static_cast<int>(Number(v, "attempts", 0));
        end.phases = update.phases;
        end.durationS = endS;
        end.modeledTime = modeled;
        end.device = {update.device.path, update.device.serial, update.device.kind};
        end.firmwareBefore = Text(v, "firmware_before");
        end.firmwareAfter = Text(v, "firmware_after");
        end.file = config_.fileInfo;
        std::string problem;
        if (!config_.ledger->WriteEnd(update.ledgerId, end, problem)) {
            // The updates under way go on to their ends; no new one starts.
            output_.Error(problem + "; the station stops");
            view_.Break();
            ledgerFailed_ = true;
            stopping_ = true;
        }
    }

    StationRow& row = Row(update.device);
    row.step = "";
    // An update that did not succeed keeps the last percentage it showed.
    row.percent = succeeded ? 100 : row.percent;
    row.result = result;
    changed_ = true;
    // The result skips the redraw interval, which would otherwise hold it back.
    resultChanged_ = true;
    OJson e = {{"what", "ended"},
               {"device", DeviceJson(update.device)},
               {"update", update.number},
               {"result", result},
               {"exit_code", code},
               {"message", message},
               {"cause", cause.empty() ? OJson() : OJson(cause)}};
    if (!flash.empty()) e["flash"] = flash;
    view_.Event(e);
    std::string plain = Label(update.device) + ": " + result;
    // For example "A1: fail: no answer [device-lost]; flash erased"; an empty cause or flash text
    // drops out with its marks.
    if (!succeeded)
        plain += ": " + message + (cause.empty() ? "" : " [" + cause + "]") + (flash.empty() ? "" : "; " + flash);
    view_.Plain(plain);
}

int Station::Summary() {
    counts_.devices = updatesOf_.size();
    // Takes out devices whose one start was taken back: three entries with one at 0 make two
    // devices.
    for (const auto& [key, n] : updatesOf_) counts_.devices -= n == 0 ? 1 : 0;
    counts_.stoppedByCount = config_.count > 0 && counts_.succeeded >= config_.count;
    // A table held back by the interval has to be drawn before the summary is written below it.
    view_.Flush(rows_);
    const std::vector<std::string> lines = StationSummaryLines(counts_, failures_);
    bool unrepaired = false;
    // A device that failed and later succeeded does not count; one whose last update failed does.
    for (const auto& [key, failed] : lastFailed_) unrepaired = unrepaired || failed;
    // An interrupt goes before failures, so an interrupted run with failed devices still returns
    // kExitInterrupted.
    const int code = counts_.stoppedByInterrupt                  ? kExitInterrupted
                     : (unrepaired || ledgerFailed_ || refused_) ? kExitFailed
                                                                 : kExitOk;
    if (output_.Json()) {
        OJson failures = OJson::array();
        for (const StationFailure& f : failures_)
            failures.push_back({{"device", f.device},
                                {"message", f.message},
                                {"cause", f.cause.empty() ? OJson() : OJson(f.cause)},
                                {"flash", f.flash.empty() ? OJson() : OJson(f.flash)},
                                {"repaired", f.repaired}});
        output_.Event({{"event", "summary"},
                       {"devices", counts_.devices},
                       {"succeeded", counts_.succeeded},
                       {"failed", counts_.failed},
                       {"interrupted", counts_.interrupted},
                       {"failures", failures}});
    } else if (output_.Mode() == OutputMode::Quiet) {
        // A quiet run that went well writes no summary; otherwise its lines go out as errors.
        if (code != kExitOk)
            for (const std::string& line : lines) output_.Error(line);
    } else {
        for (const std::string& line : lines) std::fprintf(config_.out, "%s\n", line.c_str());
        std::fflush(config_.out);
    }
    // front() needs at least one line, which StationSummaryLines has to supply even for a run
    // without updates.
    Verdict(output_, "station", code, lines.front());
    return code;
}

int Station::Run() {
    // Due at once, so the first pass of the loop looks for devices.
    auto nextLook = Clock::now();
    for (;;) {
        if (!stopping_ && world_.Interrupted()) {
            stopping_ = true;
            counts_.stoppedByInterrupt = true;
            // Each child stops at its own safe point and leaves ISP mode.
            for (auto& u : running_) u->child->Interrupt();
        }
        auto now = Clock::now();
        if (!stopping_ && now >= nextLook) {
            Look();
            // Counted from before the look, so the time it takes is part of the interval.
            nextLook = now + std::chrono::milliseconds(config_.pollMs);
        }
        const bool countReached = config_.count > 0 && counts_.succeeded >= config_.count;
        // Running updates hold the loop even when the count is reached, since their ends still
        // have to be read and recorded.
        if ((stopping_ || countReached) && running_.empty()) break;

        std::vector<ChildProcess*> children;
        bool ending = false;
        for (auto& u : running_) {
            children.push_back(u->child.get());
            ending = ending || u->child->OutputEnded();
        }
        now = Clock::now();
        // No look is due while stopping, so a fixed 100 ms is used. Otherwise the wait ends at the
        // next look, and is 0 when that is already past.
        int waitMs = stopping_ ? 100
                               : static_cast<int>(std::max<long long>(
                                     0, std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - now).count()));
        // Such a child has no more output that could end the wait, so its exit has to be polled
        // for.
        if (ending) waitMs = std::min(waitMs, kReapPollMs);
        WaitForChildOutput(children, waitMs);

        // Moves on just when the element stays: after an erase the next update has the same index.
        for (std::size_t i = 0; i < running_.size();) {
            Update& u = *running_[i];
            std::vector<std::string> out, err;
            // Read before the test for the end, so that the verdict among the last lines reaches
            // OnLine before Finish needs it.
            u.child->ReadLines(out, err);
            for (const std::string& line : out) OnLine(u, line);
            // Drops the 14 characters of the prefix, which Error would otherwise write a second
            // time.
            for (const std::string& line : err)
                if (!line.empty()) u.lastError = line.rfind("tavric-flash: ", 0) == 0 ? line.substr(14) : line;
            ChildExit exit;
            // Both are needed: a process may have closed its output and still run, or have exited
            // with lines left to read.
            if (u.child->OutputEnded() && u.child->TryWait(exit)) {
                Finish(u);
                // After Finish, because `u` refers to the update that this destroys.
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
        // Pending() lets a drawing that was held back come out on a later pass without a new
        // change.
        if (changed_ || view_.Pending()) {
            view_.Table(rows_, resultChanged_);
            changed_ = false;
            resultChanged_ = false;
        }
    }
    return Summary();
}

}  // namespace

int RunStation(const StationConfig& config, StationWorld& world, Output& output) {
    Station station(config, world, output);
    return station.Run();
}

}  // namespace tavric::cli
