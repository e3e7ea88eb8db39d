// What the window shows at each point where the one-button update and Auto let events
// run, pinned by a checksum per flash part and case, beside the pinned request logs:
// the process label with its colour and size, the button, the file label, the ISP
// page's three labels, whether the bar shows (its value and line are the estimator's,
// tested on their own). A reworded text, a moved pump point or a label fed from
// elsewhere changes the checksum.
// Set TAVRIC_WINDOW_TEXT_DIR to write each sequence as text, to compare two builds.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "PinnedLog.h"
#include "WindowFixture.h"
#include "pages/IspPage.h"
#include "sim/FaultPlan.h"
#include "sim/FlashParts.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {
namespace {

enum class Case {
    Update,             // fault-free, compact layout
    UpdateVerifyFails,  // a programmed bit that stays 1, in every attempt
    UpdateUnplugged,    // the product unplugged in the middle of the program pass
    UpdateEngineering,  // fault-free, engineering layout with the ISP page in front
    AutoEngineering,    // Auto with its start-up choices, the ISP page in front
};

const char* NameOf(Case c) {
    switch (c) {
    case Case::Update: return "update";
    case Case::UpdateVerifyFails: return "update-verify-fails";
    case Case::UpdateUnplugged: return "update-unplugged";
    case Case::UpdateEngineering: return "update-engineering";
    case Case::AutoEngineering: return "auto-engineering";
    }
    return "?";
}

struct Pinned {
    const char* part;
    Case sequence;
    std::uint64_t unplugAt;  // the request that unplugs the product (UpdateUnplugged)
    std::size_t lines;
    std::uint64_t checksum;
};

void PrintTo(const Pinned& p, std::ostream* os) { *os << p.part << ' ' << NameOf(p.sequence); }

// Recorded before the sequences reported through typed events; the unplugged cases since
// with the device-gone text on the file label, where it said the chip was in update mode.
constexpr Pinned kPinned[] = {
    {"EF4013", Case::Update, 0, 19, 0x73e964651cb6a302ull},
    {"EF4013", Case::UpdateVerifyFails, 0, 54, 0x179591f241d84877ull},
    {"EF4013", Case::UpdateUnplugged, 600, 220, 0x9ad533923bcdab63ull},
    {"EF4013", Case::UpdateEngineering, 0, 223, 0x019682523e329e44ull},
    {"EF4013", Case::AutoEngineering, 0, 224, 0x432a48fffee766abull},
    {"C22213", Case::Update, 0, 34, 0x68929d99929d4089ull},
    {"C22213", Case::UpdateVerifyFails, 0, 99, 0xaa3f22ecb3f44be8ull},
    {"C22213", Case::UpdateUnplugged, 1500, 235, 0xba139cd0e3f74cbbull},
    {"BF258D", Case::Update, 0, 11, 0xed2149f821271198ull},
    {"BF258D", Case::UpdateVerifyFails, 0, 30, 0x5664174c0f52db4bull},
    {"BF258D", Case::UpdateUnplugged, 2000, 212, 0x9c78de7b6c2822a6ull},
    {"BF258D", Case::AutoEngineering, 0, 218, 0x962aa3729c4c24f8ull},
    {"C22013", Case::Update, 0, 39, 0xcfb4c23e6dcd7a7aull},
    {"C22013", Case::UpdateVerifyFails, 0, 114, 0x49e35b64c5addbd7ull},
    {"C22013", Case::UpdateUnplugged, 1000, 238, 0x2f9efa8a310a47e6ull},
};

class WindowTextsTest : public WindowTest, public ::testing::WithParamInterface<Pinned> {
protected:
    void TearDown() override {
        sampler_.reset();
        WindowTest::TearDown();
    }

    // One line per pump point: everything the update's labels show then. Repeats of
    // the line before are counted, not written again.
    std::string Frame(TForm1& w) {
        const QLabel* process = w.lblISPProcStatus;
        const QColor colour = TextColour(process);
        return Text(process) + " | " + colour.name().toStdString() + " " + std::to_string(process->font().pointSize()) +
               " | " + w.btnSimpleAuto->text().toStdString() + (w.btnSimpleAuto->isEnabled() ? " on" : " off") + " | " +
               Text(w.lblUpdaeFileStatus) + " | " + Text(w.PageISPCtrl->lblUSBProcessInfo) + " | " +
               Text(w.PageISPCtrl->lblUSBISPProcess) + " | " + Text(w.PageISPCtrl->lblUSBISPStatusReg) + " | " +
               w.PageISPCtrl->btnUSBISPAuto->text().toStdString() + " | " +
               (w.prgUpdate->isVisible() ? "bar" : "no bar");
    }

    void Take(TForm1& w) {
        const std::string frame = Frame(w);
        if (frame == last_) {
            ++repeats_;
            return;
        }
        Flush();
        last_ = frame;
        log_ += frame + "\n";
        ++lines_;
    }
    void Flush() {
        if (repeats_ == 0) return;
        log_ += "  x" + std::to_string(repeats_) + "\n";
        ++lines_;
        repeats_ = 0;
    }

    std::string Run(const Pinned& p) {
        WriteFile("TR1.hex", IntelHexOf(SampleImage(6000)));
        device = simIo.Plug(sim::kSimProduct, test::SimFlashPartNamed(p.part));
        simIo.SetLogging(false);
        Usb.SetDeviceIo(&simIo);
        const bool engineering = p.sequence == Case::UpdateEngineering || p.sequence == Case::AutoEngineering;
        TForm1& w = Window(WindowOptions(engineering));
        if (engineering) {
            w.MainPageControl->setCurrentWidget(w.PageISPCtrl);
            w.show();
        }
        w.Timer1Timer();
        EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
        sim::FaultPlan plan;
        if (p.sequence == Case::UpdateVerifyFails) plan.faults.push_back({sim::FaultKind::ProgramFlip, 1, 1.0});
        if (p.sequence == Case::UpdateUnplugged) plan.faults.push_back({sim::FaultKind::Unplug, p.unplugAt, 0.0});
        simIo.SetFaultPlan(plan);

        sampler_ = std::make_unique<QTimer>();
        sampler_->setInterval(0);
        QObject::connect(sampler_.get(), &QTimer::timeout, [this, &w] {
            if (UpdateBusy) Take(w);
        });
        sampler_->start();
        Take(w);
        if (p.sequence == Case::AutoEngineering) w.PageISPCtrl->btnUSBISPAuto->click();
        else w.btnSimpleAuto->click();
        sampler_->stop();
        Take(w);
        Flush();
        return log_;
    }

    sim::SimDeviceIo simIo;
    sim::SimDeviceId device = 0;
    std::string log_;
    std::string last_;
    std::size_t repeats_ = 0;
    std::size_t lines_ = 0;

private:
    std::unique_ptr<QTimer> sampler_;
};

TEST_P(WindowTextsTest, AreThePinnedOnes) {
    const Pinned& p = GetParam();
    const std::string text = Run(p);
    const std::uint64_t checksum = test::PinnedChecksum(text);
    if (const char* dir = std::getenv("TAVRIC_WINDOW_TEXT_DIR")) {
        std::ofstream(std::string(dir) + "/" + p.part + "-" + NameOf(p.sequence) + ".txt", std::ios::binary) << text;
    }
    static constexpr const char* kCaseNames[] = {"Update", "UpdateVerifyFails", "UpdateUnplugged", "UpdateEngineering",
                                                 "AutoEngineering"};
    char actual[128];
    std::snprintf(actual, sizeof actual, "{\"%s\", Case::%s, %llu, %zu, 0x%016llxull},", p.part,
                  kCaseNames[static_cast<int>(p.sequence)], static_cast<unsigned long long>(p.unplugAt), lines_,
                  static_cast<unsigned long long>(checksum));
    EXPECT_EQ(lines_, p.lines) << actual;
    EXPECT_EQ(checksum, p.checksum) << actual;
}

INSTANTIATE_TEST_SUITE_P(Parts, WindowTextsTest, ::testing::ValuesIn(kPinned),
                         [](const ::testing::TestParamInfo<Pinned>& info) {
                             std::string name = std::string(info.param.part) + "_" + NameOf(info.param.sequence);
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tavric::test
