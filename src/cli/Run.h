// One operation of the command line as the sequences report it: their step texts and
// per-block texts become phases and progress on the output, and the state the flash is
// in is followed from them, so that an interrupted run can name it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Output.h"
#include "control/UpdateProgress.h"
#include "flash/PassReporter.h"
#include "flash/SimpleUpdate.h"
#include "protocol/SpiFlash.h"

namespace tavric::cli {

enum class FlashState {
    Untouched,
    EraseUnconfirmed,  // an erase was started and did not report its end
    Erased,
    Programming,       // programmed below `programmedTo`
    Programmed,        // programmed up to the image's end, not verified
    Verified,
};

std::string FlashStateText(FlashState state, std::uint32_t programmedTo);

class RunTracker {
public:
    RunTracker(Output& output, bool pauseAtFirstProgramBlock);

    // The one-button update: its progress and time left come from the shared
    // estimator, fed with the same texts.
    void EstimateUpdate() { estimate_ = true; }
    // The pass range, for the percentage.
    void SetRange(std::uint32_t start, std::uint32_t end);
    // Starts a phase of the command's own (outside the shared sequences' texts).
    void BeginPhase(const std::string& phase, const std::string& text);

    void OnStepText(const std::string& text);   // the sequences' step texts
    void OnBlockText(const std::string& text);  // the passes' per-block texts
    void OnPassText(const std::string& text);   // the passes' own step and failure texts
    void Pump() {}
    // The command's own steps that change the flash (erase's chip erase).
    void MarkErased() { state_ = FlashState::Erased; }
    // Asked at the block boundaries and between steps: true from the first interrupt
    // on; the flash state is taken at that moment.
    bool ShouldStop();

    bool Stopped() const { return stopped_; }
    // A pass reported a failure text (blank check, verify, read, erase).
    bool PassFailed() const { return passFailed_; }
    // The sequence said the chip stayed in ISP mode (every leave failed).
    bool StillInIspMode() const { return stillInIsp_; }
    FlashState State() const { return stopped_ ? stateAtStop_ : state_; }
    std::uint32_t ProgrammedTo() const { return stopped_ ? programmedToAtStop_ : programmedTo_; }
    std::string StateText() const { return FlashStateText(State(), ProgrammedTo()); }
    int Attempt() const { return attempt_; }
    double ElapsedS() const;

private:
    Output& output_;
    bool pauseAtProgram_;
    bool estimate_ = false;
    UpdateProgress progress_;
    bool paused_ = false;
    std::uint64_t startUs_;
    std::string phase_;
    bool inProgram_ = false;
    std::string phaseText_;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    int attempt_ = 0;
    bool stopped_ = false;
    bool passFailed_ = false;
    bool stillInIsp_ = false;
    FlashState state_ = FlashState::Untouched;
    std::uint32_t programmedTo_ = 0;
    FlashState stateAtStop_ = FlashState::Untouched;
    std::uint32_t programmedToAtStop_ = 0;
};

// The one-button update's view and its passes' reporter: nothing of the panel,
// everything to the tracker.
class UpdateView final : public SimpleUpdateView, public PassReporter {
public:
    explicit UpdateView(RunTracker& tracker) : tracker_(tracker) {}
    void ShowProcess(const std::string& text) override { tracker_.OnStepText(text); }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void ShowProgress(const std::string& text) override { tracker_.OnBlockText(text); }
    void ShowStep(const std::string& text) override { tracker_.OnPassText(text); }
    void PumpMessages() override { tracker_.Pump(); }
    bool ShouldStop() override { return tracker_.ShouldStop(); }
    // "Device still in update mode: ...", "Flash left unprotected".
    void ShowFileStatus(const std::string& text) override { tracker_.OnPassText(text); }

private:
    RunTracker& tracker_;
};

// The passes' reporter for verify, read and erase. `dumpPath` empty: no dump file.
class CliPassReporter final : public PassReporter {
public:
    explicit CliPassReporter(RunTracker& tracker, std::string dumpPath = {})
        : tracker_(tracker), dumpPath_(std::move(dumpPath)) {}
    void ShowProgress(const std::string& text) override { tracker_.OnBlockText(text); }
    void ShowStep(const std::string& text) override { tracker_.OnStepText(text); }
    void PumpMessages() override { tracker_.Pump(); }
    bool ShouldStop() override { return tracker_.ShouldStop(); }
    void ShowStatusPoll(std::uint8_t status, bool answered) override {
        if (!answered || polled_) return;
        firstPoll_ = status;
        polled_ = true;
    }
    // The first answered erase poll saw the flash busy (one without an answer reads
    // busy and proves nothing). A chip erase lasts far longer than the wait before that
    // poll: a flash not busy then has not erased (protected, or the command was lost),
    // whatever its status says afterwards.
    bool EraseBegan() const { return polled_ && (firstPoll_ & kFlashStatusBusy) != 0; }
    // No dialog: the file named on the command line, and none after a failed or
    // stopped read (a dump of bytes that were not read would look like the flash).
    bool ChooseDumpFile(std::string& path) override;

private:
    RunTracker& tracker_;
    std::string dumpPath_;
    bool polled_ = false;
    std::uint8_t firstPoll_ = 0;
};

}  // namespace tavric::cli
