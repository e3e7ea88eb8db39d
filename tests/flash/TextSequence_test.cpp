// Every text, colour, size, button caption and pump point that the sequences give
// their displays, in order, pinned by a checksum per flash part and case: the one-button
// update (fault-free, with a verify that always fails, with the device unplugged in
// the middle), Auto, and the ISP page's single steps. The window binds these calls one
// to one to its labels; a reworded text or a moved pump point changes the checksum.
// Set TAVRIC_TEXT_LOG_DIR to write each sequence as text, to compare two builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FreshProgramState.h"
#include "PinnedLog.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "TestImage.h"
#include "flash/FlashPasses.h"
#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"
#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"

namespace tavric {
namespace {

// One log for every display the sequence talks to, each call a line.
struct TextLog {
    std::string text;
    // Counts calls to Line, not line breaks: a text with a break inside it adds one here but spans
    // two lines in the written file.
    std::size_t lines = 0;
    void Line(const std::string& line) {
        text += line;
        text += '\n';
        ++lines;
    }
};

// WindowText leaves the switch and shares the last return, so a colour added without its own case
// would be logged as window-text too.
const char* ColourName(ProcessColour c) {
    switch (c) {
    case ProcessColour::Red: return "red";
    case ProcessColour::Blue: return "blue";
    case ProcessColour::WindowText: break;
    }
    return "window-text";
}

// The panel of the one-button update.
class PanelRecorder final : public SimpleUpdateView {
public:
    explicit PanelRecorder(TextLog& log) : log_(log) {}
    void ShowProcess(const std::string& text) override { log_.Line("panel process " + text); }
    void SetProcessPointSize(int points) override { log_.Line("panel points " + std::to_string(points)); }
    void SetProcessColour(ProcessColour colour) override {
        log_.Line(std::string("panel colour ") + ColourName(colour));
    }
    void SetButton(const std::string& caption, bool enabled) override {
        log_.Line("panel button " + caption + (enabled ? " on" : " off"));
    }
    void PumpMessages() override { log_.Line("panel pump"); }
    void ShowFileStatus(const std::string& text) override { log_.Line("panel file " + text); }

private:
    // Held by reference, so that several recorders can write to one log; the log has to outlive
    // them.
    TextLog& log_;
};

// A pass reporter: the ISP page's labels in the window.
class PassRecorder final : public PassReporter {
public:
    explicit PassRecorder(TextLog& log, std::string dumpPath = {}) : log_(log), dumpPath_(std::move(dumpPath)) {}
    void ShowProgress(const std::string& text) override { log_.Line("pass progress " + text); }
    void ShowStep(const std::string& text) override { log_.Line("pass step " + text); }
    void ShowStatusRegister(std::uint8_t status) override {
        // The longest text is 14 characters, two hexadecimal digits and the ending NUL, 17 in all,
        // so nothing is cut.
        char text[32];
        std::snprintf(text, sizeof text, "pass status 0x%02X", status);
        log_.Line(text);
    }
    void PumpMessages() override { log_.Line("pass pump"); }
    // Logs that the question was asked but not the path, which differs between machines and would
    // change the checksum. With the default empty path it answers false, as if no file had been
    // chosen.
    bool ChooseDumpFile(std::string& path) override {
        log_.Line("pass dump file");
        path = dumpPath_;
        return !path.empty();
    }

private:
    TextLog& log_;
    std::string dumpPath_;
};

class AutoRecorder final : public IspAutoView {
public:
    explicit AutoRecorder(TextLog& log) : log_(log) {}
    // Reading the caption leaves no line in the log; only setting it does. The sequence gets back
    // what it last set, or kCaptionAuto before that.
    std::string AutoCaption() const override { return caption_; }
    void SetAutoCaption(const std::string& caption) override {
        caption_ = caption;
        log_.Line("auto caption " + caption);
    }
    std::string FileBoxText() const override { return {}; }
    void ReadProgramFile() override { log_.Line("auto reload"); }

private:
    TextLog& log_;
    std::string caption_ = kCaptionAuto;
};

enum class Case {
    Update,                  // fault-free
    UpdateVerifyFails,       // a programmed bit that stays 1, in every attempt
    UpdateUnplugged,         // the device unplugged at 60 % of the fault-free run's requests
    UpdateEraseNeverBegins,  // protected flash, write-protect pin low
    Auto,                    // the start-up ticks without Reload File, Flash Protect on
    AutoVerifyFails,
    Steps,  // the ISP page's buttons one after another
};

// These names go into the written log's file name and, with '-' turned into '_', into the test's
// name, so renaming one changes both.
const char* NameOf(Case c) {
    switch (c) {
    case Case::Update: return "update";
    case Case::UpdateVerifyFails: return "update-verify-fails";
    case Case::UpdateUnplugged: return "update-unplugged";
    case Case::UpdateEraseNeverBegins: return "update-erase-never-begins";
    case Case::Auto: return "auto";
    case Case::AutoVerifyFails: return "auto-verify-fails";
    case Case::Steps: return "steps";
    }
    return "?";
}

struct Pinned {
    // Looked up by SimFlashPartNamed. Together with the case it forms the test's name, so a pair
    // may stand in the table only once.
    const char* part;
    Case sequence;
    // Kept beside the checksum because it tells two kinds of change apart: a reworded text leaves
    // the count as it was, while an added or dropped call moves it.
    std::size_t lines;
    std::uint64_t checksum;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Pinned. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Pinned& p, std::ostream* os) { *os << p.part << ' ' << NameOf(p.sequence); }

// Recorded before the sequences reported through typed events; the unplugged cases since
// with the device-gone text after the verdict, where they said the chip was in update mode.
constexpr Pinned kPinned[] = {
    {"EF4013", Case::Update, 632, 0x4601c792a603dd5aull},
    {"EF4013", Case::UpdateVerifyFails, 1342, 0x443c7c55f0de566cull},
    {"EF4013", Case::UpdateUnplugged, 4430, 0xf1831430e9cd5822ull},
    {"EF4013", Case::UpdateEraseNeverBegins, 37, 0xbe81ce736c8c8dd5ull},
    {"EF4013", Case::Auto, 723, 0x51407beaefdeb99cull},
    {"EF4013", Case::AutoVerifyFails, 541, 0x81212ad6f5866fd0ull},
    {"EF4013", Case::Steps, 1847, 0x002242bf0c2860f0ull},
    {"C22213", Case::Update, 1220, 0x9d8546011aec32aaull},
    {"C22213", Case::UpdateVerifyFails, 3106, 0x8356a6c3969f804cull},
    {"C22213", Case::UpdateUnplugged, 4848, 0xd27986b145101021ull},
    {"C22213", Case::Auto, 1455, 0xbd43ceb40023c4f4ull},
    {"BF258D", Case::Update, 450, 0x97265c61a40fd801ull},
    {"BF258D", Case::UpdateVerifyFails, 796, 0x55a88333a66df641ull},
    {"BF258D", Case::UpdateUnplugged, 4283, 0x5295e0c5e5e40e43ull},
    {"BF258D", Case::Auto, 448, 0xbfa2d0f14227fdceull},
    {"BF258D", Case::Steps, 1183, 0xb65b2f2bd9e23a41ull},
    {"C22013", Case::Update, 1018, 0xf4135b3474843adaull},
    {"C22013", Case::UpdateVerifyFails, 2500, 0xe67d0754ebf2e17cull},
    {"C22013", Case::UpdateUnplugged, 4669, 0xd9bc35dd0c8e290dull},
    {"C22013", Case::Auto, 1302, 0x62f7fd70722868e5ull},
};

class TextSequenceTest : public ::testing::TestWithParam<Pinned>, protected test::FreshProgramState {
protected:
    // Hides the buffer size of the same name inside the fixture. At 6000 bytes the image is
    // shorter than the 0x2000 (8192) bytes of old content that Plug puts into the flash.
    static constexpr std::size_t kImageSize = 6000;

    // Builds the whole starting state anew, so that a second call within one test does not see
    // what the first run left. The flash content, the fault plan and the protection bits belong to
    // the harness made here and have to be set after it exists.
    void Plug(const sim::FlashPart& part, const sim::FaultPlan& plan = {}) {
        ResetProgramState();
        sim.reset();  // its clock goes before the next one is installed
        sim = std::make_unique<test::SimHarness>(sim::kSimProduct, part, false);
        ASSERT_TRUE(sim->connected);
        // Old content, so that the blank check would see an erase that did not happen.
        sim->flash().Preset(0, std::vector<std::uint8_t>(0x2000, 0x00));
        sim->io.SetFaultPlan(plan);
        // Set-up requests are dropped from the count here, so that RequestCount after a run gives
        // the sequence's own requests, which the unplugged case takes its 60 % from.
        sim->io.ResetCounters();
        test::LoadTestImage(kImageSize);
    }

    std::string Update(const sim::FlashPart& part, const sim::FaultPlan& plan = {}, bool oldProtected = false) {
        Plug(part, plan);
        // Has to follow Plug, which replaces the harness and its flash.
        if (oldProtected) sim->flash().SetStoredStatus(part.protectBits);
        TextLog log;
        // Both recorders write to the same log, so the order of panel calls relative to pass calls
        // is pinned as well, not just the order within each.
        PanelRecorder panel(log);
        PassRecorder passes(log);
        const SimpleUpdateResult result = RunSimpleUpdate(panel, passes).result;
        // The result enters the checksum as its number, so reordering the values of
        // SimpleUpdateResult changes the pinned rows even when every text stays the same.
        log.Line("result " + std::to_string(static_cast<int>(result)));
        // The text is the return value; the count reaches the test body through this member, and a
        // later run in the same test overwrites it.
        lines = log.lines;
        return log.text;
    }

    std::string Auto(const sim::FlashPart& part, const sim::FaultPlan& plan = {}) {
        Plug(part, plan);
        // Set after Plug, which resets the program state. The image is the one Plug loaded, as the
        // reload is switched off below.
        ProgramFileReady = true;
        TextLog log;
        AutoRecorder view(log);
        PassRecorder reporter(log);
        AutoOptions options;
        options.reloadFile = false;
        options.protect = true;
        RunAuto(options, view, reporter);
        lines = log.lines;
        return log.text;
    }

    // Runs the actions on one device without resetting between them, so each step starts from what
    // the one before left in the flash and the image. Outcomes are logged rather than asserted: a
    // step that fails where it used to pass shows up as a changed checksum.
    std::string Steps(const sim::FlashPart& part) {
        Plug(part);
        const std::filesystem::path dump = std::filesystem::temp_directory_path() / "tavric_text_sequence_dump.bin";
        TextLog log;
        PassRecorder reporter(log, dump.string());
        std::string caption;
        // The condition is evaluated first, so the caption is read only after the call has had the
        // chance to set it.
        log.Line(std::string("toggle ") + (ToggleIspMode(caption) ? caption : "refused"));
        log.Line("chip id " + ReadChipId());
        log.Line(std::string("erase ") + (EraseAction(true, reporter) ? "ok" : "failed"));
        log.Line(std::string("blank ") + (BlankAction(true, reporter) ? "ok" : "failed"));
        log.Line(std::string("program ") + (ProgramAction(true, reporter) ? "ok" : "failed"));
        log.Line(std::string("verify ") + (VerifyAction(true, reporter) ? "ok" : "failed"));
        // Flips the lowest bit of byte 291, which lies within the 6000 image bytes. Only the image
        // in memory changes, so the next verify compares the programmed flash with an image that
        // differs in one bit.
        FirmwareImage[0x123] ^= 0x01;
        log.Line(std::string("verify changed ") + (VerifyAction(true, reporter) ? "ok" : "failed"));
        log.Line(std::string("blank programmed ") + (BlankAction(true, reporter) ? "ok" : "failed"));
        log.Line(std::string("read back ") + (ReadBackAction(reporter) ? "ok" : "failed"));
        // Comes before the two calls that pass false, the ones logged as working on sectors and at
        // the range.
        log.Line(std::string("range ") + (ApplyRange(false, "4", "8", reporter) ? "ok" : "refused"));
        log.Line(std::string("sector erase ") + (EraseAction(false, reporter) ? "ok" : "failed"));
        log.Line(std::string("program at range ") + (ProgramAction(false, reporter) ? "ok" : "failed"));
        log.Line(std::string("toggle ") + (ToggleIspMode(caption) ? caption : "refused"));
        // Removing a file that does not exist is no error, so this also holds when the read back
        // wrote nothing.
        std::filesystem::remove(dump);
        lines = log.lines;
        return log.text;
    }

    std::string Run(const Pinned& p) {
        const sim::FlashPart& part = test::SimFlashPartNamed(p.part);
        sim::FaultPlan plan;
        switch (p.sequence) {
        case Case::Update: return Update(part);
        case Case::UpdateVerifyFails:
            plan.faults.push_back({sim::FaultKind::ProgramFlip, 1, 1.0});
            return Update(part, plan);
        // Runs the update twice. The first run has no fault and only supplies the request count;
        // the second starts from a fresh Plug, and its text and line count are the ones compared.
        case Case::UpdateUnplugged: {
            Update(part);
            const std::uint64_t requests = sim->io.RequestCount();
            EXPECT_GT(requests, 100u);
            // Multiplies before dividing, since 6 / 10 alone is 0 in integers: 1000 requests give
            // 600, and 105 give 630 / 10 = 63.
            plan.faults.push_back({sim::FaultKind::Unplug, requests * 6 / 10, 0.0});
            return Update(part, plan);
        }
        case Case::UpdateEraseNeverBegins:
            plan.faults.push_back({sim::FaultKind::WpLow, 1, 1.0});
            return Update(part, plan, true);
        case Case::Auto: return Auto(part);
        case Case::AutoVerifyFails:
            plan.faults.push_back({sim::FaultKind::ProgramFlip, 1, 1.0});
            return Auto(part, plan);
        case Case::Steps: return Steps(part);
        }
        return {};
    }

    void TearDown() override {
        // Lets the harness go while the scripted dialogs are still in place; as members they are
        // destroyed only after TearDown.
        sim.reset();
        ResetProgramState();
    }

    test::ScriptedDialogs dialogs;
    // Declared after the dialogs it refers to, so it is set up after them and destroyed before
    // them.
    ScopedDialogs scopedDialogs{dialogs};
    std::unique_ptr<test::SimHarness> sim;
    std::size_t lines = 0;
};

TEST_P(TextSequenceTest, IsThePinnedOne) {
    const Pinned& p = GetParam();
    const std::string text = Run(p);
    const std::uint64_t checksum = test::PinnedChecksum(text);
    if (const char* dir = std::getenv("TAVRIC_TEXT_LOG_DIR")) {
        // Written before the checks, so a failing case leaves its log too. Binary mode keeps each
        // line end a single byte on every platform. The folder has to exist, as a stream does not
        // create it.
        std::ofstream(std::string(dir) + "/" + p.part + "-" + NameOf(p.sequence) + ".txt", std::ios::binary) << text;
    }
    // Indexed by the value of Case, so the order has to match the enumerators:
    // UpdateEraseNeverBegins is 3 and stands fourth. A new case needs its name here at the same
    // position.
    static constexpr const char* kCaseNames[] = {
        "Update", "UpdateVerifyFails", "UpdateUnplugged", "UpdateEraseNeverBegins", "Auto", "AutoVerifyFails", "Steps"};
    char actual[128];
    // Builds a complete row in the form kPinned uses, and both checks print it, so an intended
    // change can be pinned by copying the row from the failure message.
    std::snprintf(actual, sizeof actual, "{\"%s\", Case::%s, %zu, 0x%016llxull},", p.part,
                  kCaseNames[static_cast<int>(p.sequence)], lines, static_cast<unsigned long long>(checksum));
    EXPECT_EQ(lines, p.lines) << actual;
    EXPECT_EQ(checksum, p.checksum) << actual;
}

INSTANTIATE_TEST_SUITE_P(Parts, TextSequenceTest, ::testing::ValuesIn(kPinned),
                         [](const ::testing::TestParamInfo<Pinned>& info) {
                             std::string name = std::string(info.param.part) + "_" + NameOf(info.param.sequence);
                             for (char& c : name) {
                                 // GoogleTest takes only letters, digits and underscores in a
                                 // parameter's name: "update-verify-fails" for EF4013 becomes
                                 // EF4013_update_verify_fails.
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tavric
