// The requests of a whole update, as the simulated product saw them, pinned by a
// checksum per flash part and sequence: reshaping the window, the sequences or the
// layers between them must not change a single request, byte or pause. A build with its
// own ISP guard values is held to the same logs with its values in the guard fields.
// Set TAVRIC_REQUEST_LOG_DIR to write each log as text, to compare two builds.
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "PinnedLog.h"
#include "RecordedIspGuards.h"
#include "WindowFixture.h"
#include "pages/IspPage.h"
#include "sim/FlashParts.h"
#include "sim/SimDeviceIo.h"

namespace tavric::test {
namespace {

enum class Sequence {
    Update,         // the panel's "Start", confirmed
    Auto,           // the ISP page's Auto with its start-up choices
    AutoNoIspMode,  // Auto with "ISP Mode" and "Reload File" off, "Flash Protect" on
};

const char* NameOf(Sequence s) {
    switch (s) {
    case Sequence::Update: return "update";
    case Sequence::Auto: return "auto";
    case Sequence::AutoNoIspMode: return "auto-no-isp";
    }
    return "?";
}

struct Recorded {
    const char* part;  // the JEDEC ID as the --flash option names it
    Sequence sequence;
    std::size_t requests;
    std::uint64_t checksum;
};

// Recorded from the window before the control layer took over the sequences.
constexpr Recorded kRecorded[] = {
    {"EF4013", Sequence::Update, 1038, 0x20b87a4b3bf040ebull},
    {"EF4013", Sequence::Auto, 1030, 0x6b7440349bc76021ull},
    {"EF4013", Sequence::AutoNoIspMode, 33108, 0x7a5c38e90507f723ull},
    {"C22213", Sequence::Update, 2520, 0xd35c612caeb54f5bull},
    {"C22213", Sequence::Auto, 2512, 0x3ec5b17374d985c8ull},
    {"C22213", Sequence::AutoNoIspMode, 33108, 0x7a5c38e90507f723ull},
    {"BF258D", Sequence::Update, 3464, 0x9141546710e89b02ull},
    {"BF258D", Sequence::Auto, 3459, 0xa2fef69f37b865c8ull},
    {"BF258D", Sequence::AutoNoIspMode, 33108, 0x7a5c38e90507f723ull},
    {"C22013", Sequence::Update, 1617, 0x7d4946bbdddc165cull},
    {"C22013", Sequence::Auto, 1609, 0x5bc5c953fb0b7b63ull},
    {"C22013", Sequence::AutoNoIspMode, 33108, 0x7a5c38e90507f723ull},
};

void PrintTo(const Recorded& r, std::ostream* os) { *os << r.part << ' ' << NameOf(r.sequence); }

class RequestLogTest : public WindowTest, public ::testing::WithParamInterface<Recorded> {
protected:
    // The log as checksummed, and as written to TAVRIC_REQUEST_LOG_DIR: the requests the
    // product sent, with the recorded guard values where this build sends its own.
    std::string Run(const Recorded& r) {
        WriteFile("TR1.hex", IntelHexOf(SampleImage(6000)));
        const sim::SimDeviceId device = simIo.Plug(sim::kSimProduct, test::SimFlashPartNamed(r.part));
        Usb.SetDeviceIo(&simIo);
        TForm1& w = Window();
        w.Timer1Timer();
        EXPECT_TRUE(w.btnSimpleAuto->isEnabled());
        switch (r.sequence) {
        case Sequence::Update:
            w.btnSimpleAuto->click();
            EXPECT_TRUE(UpdateFinished);
            break;
        case Sequence::AutoNoIspMode:
            w.PageISPCtrl->chkISPMode->setChecked(false);
            w.PageISPCtrl->chkReadFile->setChecked(false);
            w.PageISPCtrl->chkProtect->setChecked(true);
            [[fallthrough]];
        case Sequence::Auto:
            w.PageISPCtrl->btnUSBISPAuto->click();
            EXPECT_EQ(w.PageISPCtrl->btnUSBISPAuto->text().toStdString(), "Auto");
            break;
        }
        EXPECT_FALSE(UpdateBusy);
        EXPECT_FALSE(simIo.Chip(device).InIspMode());
        EXPECT_EQ(simIo.OpenHandleCount(), 0u);
        std::string text;
        for (sim::LoggedRequest request : simIo.Log()) {
            PutBackRecordedIspGuards(request);
            text += std::to_string(request.timeUs) + ' ' + sim::ToString(request) + '\n';
        }
        return text;
    }

    sim::SimDeviceIo simIo;
};

TEST_P(RequestLogTest, IsTheRecordedOne) {
    const Recorded& r = GetParam();
    const std::string text = Run(r);
    const std::size_t requests = simIo.Log().size();
    const std::uint64_t checksum = test::PinnedChecksum(text);
    if (const char* dir = std::getenv("TAVRIC_REQUEST_LOG_DIR")) {
        std::ofstream(std::string(dir) + "/" + r.part + "-" + NameOf(r.sequence) + ".log", std::ios::binary) << text;
    }
    char actual[96];
    std::snprintf(actual, sizeof actual, "{\"%s\", Sequence::%s, %zu, 0x%016llxull},", r.part,
                  r.sequence == Sequence::Update ? "Update"
                  : r.sequence == Sequence::Auto ? "Auto"
                                                 : "AutoNoIspMode",
                  requests, static_cast<unsigned long long>(checksum));
    EXPECT_EQ(requests, r.requests) << actual;
    EXPECT_EQ(checksum, r.checksum) << actual;
}

// Only the guard fields of ISP enter and leave requests that carry the build's own pair
// are put back, so a wrong or swapped pair, or a guard value elsewhere, still shows.
TEST(RecordedIspGuards, ArePutBackOnlyInPlaceOfTheBuildsOwnPair) {
    constexpr IspGuards build{0x1234, 0x5678, 0x9ABC, 0xDEF0};
    constexpr auto vendor = RequestPath::VendorDriver;
    constexpr auto audio = RequestPath::Audio;
    const struct {
        const char* name;
        RequestPath path;
        RequestSetup sent;
        std::uint16_t wValue, wIndex;  // as compared
    } cases[] = {
        {"enter", vendor, {false, 0x43, 0x84, 0x1234, 0x5678, 0}, 0x5A3C, 0xC3A5},
        {"leave", vendor, {false, 0x43, 0x85, 0x9ABC, 0xDEF0, 0}, 0x7E81, 0x18E7},
        {"enter on the audio path", audio, {false, 0x20, 0x84, 0x1234, 0x5678, 0}, 0x5A3C, 0xC3A5},
        {"leave on the audio path", audio, {false, 0x20, 0x85, 0x9ABC, 0xDEF0, 0}, 0x7E81, 0x18E7},
        {"enter with the leave pair", vendor, {false, 0x43, 0x84, 0x9ABC, 0xDEF0, 0}, 0x9ABC, 0xDEF0},
        {"leave with the enter pair", audio, {false, 0x20, 0x85, 0x1234, 0x5678, 0}, 0x1234, 0x5678},
        {"enter with the wrong index", vendor, {false, 0x43, 0x84, 0x1234, 0x0000, 0}, 0x1234, 0x0000},
        {"enter swapped", audio, {false, 0x20, 0x84, 0x5678, 0x1234, 0}, 0x5678, 0x1234},
        {"enter with the placeholders", vendor, {false, 0x43, 0x84, 0x5A3C, 0xC3A5, 0}, 0x5A3C, 0xC3A5},
        {"register write", vendor, {false, 0x43, 0x90, 0x1234, 0x5678, 1}, 0x1234, 0x5678},
        {"device to host", vendor, {true, 0xC3, 0x84, 0x1234, 0x5678, 0}, 0x1234, 0x5678},
        {"audio type byte on the vendor path", vendor, {false, 0x20, 0x84, 0x1234, 0x5678, 0}, 0x1234, 0x5678},
    };
    for (const auto& c : cases) {
        DriverRequest request;
        static_cast<RequestSetup&>(request) = c.sent;
        request.path = c.path;
        PutBackRecordedIspGuards(request, build);
        RequestSetup expected = c.sent;
        expected.wValue = c.wValue;
        expected.wIndex = c.wIndex;
        EXPECT_EQ(static_cast<const RequestSetup&>(request), expected) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, RequestLogTest, ::testing::ValuesIn(kRecorded),
                         [](const ::testing::TestParamInfo<Recorded>& info) {
                             std::string name = std::string(info.param.part) + "_" + NameOf(info.param.sequence);
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tavric::test
