#include "device/VeltraxUsb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingDeviceIo.h"
#include "device/DriverRequests.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;
using Call = RecordingDeviceIo::Call;
using Bytes = std::vector<std::uint8_t>;

const std::string kUpdate0EA0 = R"(\\?\usb#vid_0ea0&pid_6000#5&1a2b3c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
const std::string kUpdate2FC6 = R"(\\?\usb#vid_2fc6&pid_6000#6&2b3c4d&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
const std::string kMouse = R"(\\?\usb#vid_046d&pid_c077#7&aa&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";

class LinkTest : public ::testing::Test {
protected:
    RecordingDeviceIo io;
    VeltraxUsb link{&io};

    std::vector<Call> Controls() const {
        std::vector<Call> out;
        for (const Call& c : io.calls)
            if (c.kind == Call::Control) out.push_back(c);
        return out;
    }
};

// ---- search -------------------------------------------------------------------

struct SearchCase {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> unopenable;
    bool expectResult;
    bool expectFound;
    std::string expectPath;
    std::size_t expectProbes;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchTest : public LinkTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTest, ConnectStoresAndProbesEveryMatch) {
    const SearchCase& c = GetParam();
    for (const auto& p : c.paths) io.AddInterface(kGuidUsbDeviceInterface, p);
    for (const auto& p : c.unopenable) io.unopenablePaths.insert(p);
    ASSERT_TRUE(link.SetMatchText("vid_0ea0&pid_6000"));
    EXPECT_EQ(link.Connect(), c.expectResult);
    EXPECT_EQ(link.IsFound(), c.expectFound);
    EXPECT_EQ(std::string(link.DevicePath()), c.expectPath);
    EXPECT_EQ(io.CountOf(Call::Open), c.expectProbes);
    EXPECT_TRUE(io.openHandles.empty()) << "a probe left its handle open";
    EXPECT_FALSE(link.IsOpen()) << "the probe must not touch the link's own handle";
}

const std::string kSecond0EA0 = R"(\\?\usb#vid_0ea0&pid_6000#9&ffee&0&4#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
const std::string kTooLong = std::string(R"(\\?\usb#vid_0ea0&pid_6000#)") + std::string(512 - 26, 'x');
const std::string kLongest = std::string(R"(\\?\usb#vid_0ea0&pid_6000#)") + std::string(511 - 26, 'y');

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchTest,
    ::testing::Values(
        SearchCase{"OneMatch", {kMouse, kUpdate0EA0}, {}, true, true, kUpdate0EA0, 1},
        SearchCase{"TwoMatchesLastKept", {kUpdate0EA0, kMouse, kSecond0EA0}, {}, true, true, kSecond0EA0, 2},
        SearchCase{
            "TwoMatchesLastProbeDecidesFalse", {kUpdate0EA0, kSecond0EA0}, {kSecond0EA0}, false, true, kSecond0EA0, 2},
        SearchCase{
            "TwoMatchesLastProbeDecidesTrue", {kUpdate0EA0, kSecond0EA0}, {kUpdate0EA0}, true, true, kSecond0EA0, 2},
        SearchCase{"NoMatch", {kMouse, kUpdate2FC6}, {}, false, false, "", 0},
        SearchCase{"UpperCaseDoesNotMatch",
                   {R"(\\?\USB#VID_0EA0&PID_6000#5&1A2B3C&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED})"},
                   {},
                   false,
                   false,
                   "",
                   0},
        SearchCase{"FailedProbeStillFound", {kUpdate0EA0}, {kUpdate0EA0}, false, true, kUpdate0EA0, 1},
        SearchCase{"PathOf512IsSkipped", {kTooLong}, {}, false, false, "", 0},
        SearchCase{"PathOf511Fits", {kLongest}, {}, true, true, kLongest, 1},
        SearchCase{"OverlongPathSkippedOthersKept", {kUpdate0EA0, kTooLong}, {}, true, true, kUpdate0EA0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, NoMatchLeavesFoundAndPathAsTheyWere) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    ASSERT_TRUE(link.Connect());
    io.interfaces.clear();
    EXPECT_FALSE(link.Connect());
    EXPECT_TRUE(link.IsFound());
    EXPECT_EQ(std::string(link.DevicePath()), kUpdate0EA0);
}

TEST_F(LinkTest, PathWithANulInsideIsSkippedByBothSearches) {
    // Stored as text the path would end at the NUL: "\\?\usb#", which names no chip.
    const std::string cut = std::string(R"(\\?\usb#)") + '\0' + "vid_0ea0&pid_6000#1";
    io.AddInterface(kGuidUsbDeviceInterface, cut);
    EXPECT_FALSE(link.Connect());
    EXPECT_FALSE(link.IsFound());
    EXPECT_EQ(std::string(link.DevicePath()), "");
    EXPECT_EQ(io.CountOf(Call::Open), 0u);
    EXPECT_FALSE(link.Rescan());
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    EXPECT_TRUE(link.Connect());
    EXPECT_EQ(std::string(link.DevicePath()), kUpdate0EA0);
}

TEST_F(LinkTest, ConnectWhileOpenProbesOnItsOwnHandle) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(link.Open());
    const DeviceHandle held = io.calls.back().handle;
    io.calls.clear();
    link.ClearFound();
    EXPECT_TRUE(link.Connect());
    // The probe: Open, Control, Close, all on a handle of its own.
    ASSERT_EQ(Controls().size(), 1u);
    EXPECT_NE(Controls()[0].handle, held);
    ASSERT_EQ(io.CountOf(Call::Close), 1u);
    for (const Call& c : io.calls) {
        if (c.kind == Call::Close) {
            EXPECT_NE(c.handle, held);
        }
    }
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(io.openHandles, std::set<DeviceHandle>{held});
    std::uint8_t b = 0;
    EXPECT_TRUE(link.VendorRequest(0x43, 0x90, 0, 1, &b, 1));
    EXPECT_EQ(io.calls.back().handle, held);
}

TEST_F(LinkTest, UnlistableClass) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    ASSERT_TRUE(link.Connect());
    io.unlistableClasses.insert(RecordingDeviceIo::ClassKey(kGuidUsbDeviceInterface));
    EXPECT_FALSE(link.Connect());
    EXPECT_TRUE(link.IsFound()) << "Connect never clears found";
    EXPECT_FALSE(link.Rescan());
    EXPECT_FALSE(link.IsFound());
}

TEST_F(LinkTest, RescanNeitherStoresNorProbes) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    EXPECT_TRUE(link.Rescan());
    EXPECT_TRUE(link.IsFound());
    EXPECT_EQ(std::string(link.DevicePath()), "");
    EXPECT_EQ(io.CountOf(Call::Open), 0u);
    io.interfaces.clear();
    EXPECT_FALSE(link.Rescan());
    EXPECT_FALSE(link.IsFound());
}

TEST_F(LinkTest, SearchUsesTheClassOfThePath) {
    io.AddInterface(kGuidAudioInterface,
                    R"(\\?\usb#vid_2fc6&pid_f0f5&mi_00#8&1&0&0000#{50894fa4-9206-4a91-8728-cf6f268f271d}\global)");
    link.SetMatchText("vid_2fc6&pid_f0f5");
    EXPECT_FALSE(link.Connect());
    link.SetAudioPath(true);
    EXPECT_TRUE(link.Connect());
    EXPECT_EQ(io.calls[0].path, RecordingDeviceIo::ClassKey(kGuidUsbDeviceInterface));
    EXPECT_EQ(io.calls[1].path, RecordingDeviceIo::ClassKey(kGuidAudioInterface));
}

TEST_F(LinkTest, VendorProbeBytes) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    link.Connect();
    const auto controls = Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].code, 0x22242Eu);
    const Bytes expect = {0, 0, 0, 0, 0x80, 0x06, 0x00, 0x01, 0x01, 0x00, 0x12, 0x00,
                          0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(controls[0].in, expect);
    EXPECT_EQ(controls[0].outLength, 18u);
    // Open, Control, Close on the probe's own handle.
    ASSERT_EQ(io.calls.size(), 4u);
    EXPECT_EQ(io.calls[1].path, kUpdate0EA0);
    EXPECT_EQ(io.calls[3].kind, Call::Close);
    EXPECT_EQ(io.calls[3].handle, io.calls[1].handle);
}

TEST_F(LinkTest, AudioProbeBytes) {
    io.AddInterface(kGuidAudioInterface, "path-vid_2fc6&pid_f0f5");
    link.SetAudioPath(true);
    link.SetMatchText("vid_2fc6&pid_f0f5");
    link.Connect();
    const auto controls = Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].code, 0x2F0003u);
    const Bytes expect = {0x4D, 0xC0, 0xD7, 0xF6, 0xC3, 0xC5, 0x81, 0x41, 0x9E, 0xD7, 0x50, 0x4A,
                          0xBE, 0x0C, 0xDD, 0xFF, 0,    0,    0,    0,    0x00, 0x01, 0,    0};
    EXPECT_EQ(controls[0].in, expect);
    EXPECT_TRUE(controls[0].outIsNull);
    EXPECT_EQ(controls[0].outLength, 0u);
}

// ---- match text ---------------------------------------------------------------

TEST_F(LinkTest, MatchTextLimit) {
    EXPECT_EQ(std::string(link.MatchText()), "vid_0ea0&pid_6000");
    const std::string fits(49, 'm');
    EXPECT_TRUE(link.SetMatchText(fits.c_str()));
    EXPECT_EQ(std::string(link.MatchText()), fits);
    const std::string tooLong(50, 'n');
    EXPECT_FALSE(link.SetMatchText(tooLong.c_str()));
    EXPECT_EQ(std::string(link.MatchText()), fits) << "a refused text keeps the previous one";
}

// ---- open, close, requests -----------------------------------------------------

TEST_F(LinkTest, RequestsWithoutAnOpenHandleReachNoDriver) {
    std::uint8_t b = 0;
    EXPECT_FALSE(link.VendorRequest(0xC3, 0x91, 0, 0xAE, &b, 1)) << "before Open";
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    link.Connect();
    ASSERT_TRUE(link.Open());
    link.Close();
    EXPECT_FALSE(link.VendorRequest(0xC3, 0x91, 0, 0xAE, &b, 1)) << "after Close";
    io.unopenablePaths.insert(kUpdate0EA0);
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.VendorRequest(0xC3, 0x91, 0, 0xAE, &b, 1)) << "after a failed Open";
    EXPECT_EQ(Controls().size(), 1u) << "only the probe reached the driver";
}

TEST_F(LinkTest, OpenWithoutAPathFails) {
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(LinkTest, OpenTwiceClosesTheFirstHandleFirst) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    link.Connect();
    io.calls.clear();
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.Open());
    ASSERT_EQ(io.calls.size(), 3u);
    EXPECT_EQ(io.calls[0].kind, Call::Open);
    EXPECT_EQ(io.calls[1].kind, Call::Close);
    EXPECT_EQ(io.calls[1].handle, io.calls[0].handle);
    EXPECT_EQ(io.calls[2].kind, Call::Open);
    EXPECT_EQ(io.openHandles.size(), 1u);
}

TEST_F(LinkTest, DestructorClosesTheHandle) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    {
        VeltraxUsb local(&io);
        local.Connect();
        ASSERT_TRUE(local.Open());
        EXPECT_EQ(io.openHandles.size(), 1u);
    }
    EXPECT_TRUE(io.openHandles.empty());
}

struct EncodingCase {
    const char* name;
    bool audio;
    std::uint8_t type, request;
    std::uint16_t value, index;
    Bytes data;
    std::uint32_t expectCode;
    Bytes expectIn;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodingTest : public LinkTest, public ::testing::WithParamInterface<EncodingCase> {};

Bytes KsBuffer(std::uint32_t flags, std::uint8_t request, std::uint16_t value, std::uint16_t index, const Bytes& data) {
    // The property buffer's bytes in rows of its fields.
    // clang-format off
    Bytes b = {0x4D, 0xC0, 0xD7, 0xF6, 0xC3, 0xC5, 0x81, 0x41, 0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF,
               7,    0,    0,    0,    static_cast<std::uint8_t>(flags), 0, 0, 0,
               0x20, request, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0, 0, 0, 0, 0, 0,
               static_cast<std::uint8_t>(data.size()), 0, 0, 0};
    // clang-format on
    const std::size_t header = b.size();
    b.resize(data.empty() ? 48 : 47 + data.size(), 0);
    for (std::size_t i = 0; i < data.size(); ++i) b[header + i] = data[i];
    return b;
}

TEST_P(EncodingTest, ExactBytes) {
    const EncodingCase& c = GetParam();
    io.AddInterface(c.audio ? kGuidAudioInterface : kGuidUsbDeviceInterface, "x-vid_2fc6&pid_6000");
    link.SetAudioPath(c.audio);
    link.SetMatchText("vid_2fc6&pid_6000");
    link.Connect();
    ASSERT_TRUE(link.Open());
    io.calls.clear();
    Bytes buffer = c.data;
    EXPECT_TRUE(link.VendorRequest(c.type, c.request, c.value, c.index, buffer.empty() ? nullptr : buffer.data(),
                                   static_cast<std::uint32_t>(buffer.size())));
    ASSERT_EQ(io.calls.size(), 1u);
    const Call& call = io.calls[0];
    EXPECT_EQ(call.code, c.expectCode);
    EXPECT_EQ(call.in, c.expectIn);
    EXPECT_EQ(call.outLength, c.data.size());
    EXPECT_EQ(call.outIsNull, c.data.empty());
    if (!c.data.empty()) {
        EXPECT_EQ(call.outBefore, c.data);
    }
    // The shared decoder reads back what was built.
    DecodedRequest r;
    std::string why;
    ASSERT_TRUE(DecodeDriverRequest(call.code, call.in.data(), static_cast<std::uint32_t>(call.in.size()),
                                    call.outIsNull ? nullptr : call.outBefore.data(), call.outLength, r, &why))
        << why;
    EXPECT_EQ(r.bRequest, c.request);
    EXPECT_EQ(r.wValue, c.value);
    EXPECT_EQ(r.wIndex, c.index);
    EXPECT_EQ(r.dataLength, c.data.size());
    EXPECT_EQ(r.deviceToHost, (c.type & 0x80) != 0);
}

// One case per row, the buffer's bytes in rows of its fields.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingTest,
    ::testing::Values(
        EncodingCase{"VendorHostToDevice", false, 0x43, 0x90, 0x0000, 0x009B, {0x5A}, 0x222429,
                     {0, 0, 0, 0, 0x43, 0x90, 0, 0, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"VendorDeviceToHost", false, 0xC3, 0x91, 0x1234, 0xABCD, {0xEE, 0xEE}, 0x22242E,
                     {0, 0, 0, 0, 0xC3, 0x91, 0x34, 0x12, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"VendorZeroLength", false, 0x43, 0x84, 0x5A3C, 0xC3A5, {}, 0x222429,
                     {0, 0, 0, 0, 0x43, 0x84, 0x3C, 0x5A, 0xA5, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"AudioZeroLength", true, 0x43, 0x84, 0x5A3C, 0xC3A5, {}, 0x2F0003,
                     KsBuffer(2, 0x84, 0x5A3C, 0xC3A5, {})},
        EncodingCase{"AudioReadThreeBytes", true, 0xC3, 0x81, 0x0002, 0x0001, {0x11, 0x22, 0x33}, 0x2F0003,
                     KsBuffer(1, 0x81, 0x0002, 0x0001, {0x11, 0x22, 0x33})},
        EncodingCase{"AudioWriteOneByte", true, 0x43, 0x90, 0, 0x00A4, {0x7F}, 0x2F0003,
                     KsBuffer(2, 0x90, 0, 0x00A4, {0x7F})}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LinkTest, AudioReadFillsTheCallersBuffer) {
    io.AddInterface(kGuidAudioInterface, "vid_2fc6&pid_f0f5");
    link.SetAudioPath(true);
    link.SetMatchText("vid_2fc6&pid_f0f5");
    link.Connect();
    link.Open();
    io.replies.push_back({0xA1, 0xB2, 0xC3});
    std::uint8_t buf[3] = {1, 2, 3};
    ASSERT_TRUE(link.VendorRequest(0xC3, 0x91, 0, 0xAE, buf, 3));
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0xA1, 0xB2, 0xC3}));
    const Call& call = io.calls.back();
    ASSERT_EQ(call.in.size(), 50u);
    EXPECT_EQ(Bytes(call.in.begin() + 40, call.in.begin() + 43), (Bytes{1, 2, 3}));
}

TEST_F(LinkTest, DriverRejectionIsAFalseResult) {
    io.AddInterface(kGuidUsbDeviceInterface, kUpdate0EA0);
    link.Connect();
    link.Open();
    io.controlResult = false;
    std::uint8_t b = 0;
    EXPECT_FALSE(link.VendorRequest(0x43, 0x90, 0, 1, &b, 1));
    io.controlResult = true;
    EXPECT_TRUE(link.VendorRequest(0x43, 0x90, 0, 1, &b, 1)) << "the link keeps no error state";
}

TEST_F(LinkTest, LengthsBeyondOneControlTransferReachNoDriver) {
    for (bool audio : {false, true}) {
        io.AddInterface(audio ? kGuidAudioInterface : kGuidUsbDeviceInterface, kUpdate0EA0);
        link.SetAudioPath(audio);
        link.Connect();
        ASSERT_TRUE(link.Open());
        const auto before = Controls().size();
        std::vector<std::uint8_t> big(0x10000);
        EXPECT_FALSE(link.VendorRequest(0xC3, 0x91, 0, 0, big.data(), 0x10000)) << audio;
        EXPECT_FALSE(link.VendorRequest(0x43, 0x90, 0, 0, big.data(), 0xFFFFFFFFu)) << audio;
        EXPECT_EQ(Controls().size(), before) << audio;
        EXPECT_TRUE(link.VendorRequest(0xC3, 0x91, 0, 0, big.data(), 0xFFFF)) << audio;
    }
}

}  // namespace
}  // namespace tavric
