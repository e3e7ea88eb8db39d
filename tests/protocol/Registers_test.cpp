#include "protocol/Registers.h"

#include <gtest/gtest.h>

#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "device/VeltraxUsb.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;

// The protocol layer talks through the program-wide link; bind it to a fake.
class RegistersTest : public ::testing::Test {
protected:
    RecordingDeviceIo io;
    void SetUp() override { ASSERT_TRUE(test::ConnectRecordingLink(io)); }
    void TearDown() override { Usb.SetDeviceIo(nullptr); }

    struct Sent {
        std::uint8_t type, request;
        std::uint16_t value, index;
        std::vector<std::uint8_t> data;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> SentRequests() const {
        std::vector<Sent> out;
        for (const auto& r : io.DecodedControls())
            out.push_back({r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.data});
        return out;
    }
};

TEST_F(RegistersTest, WriteAndReadRequests) {
    EXPECT_TRUE(WriteReg(147 + 8, 0x5A));
    io.replies.push_back({0x42});
    std::uint8_t v = 0;
    EXPECT_TRUE(ReadReg(0xAE, v));
    EXPECT_EQ(v, 0x42);
    EXPECT_TRUE(SelectBank(14));
    const std::vector<Sent> expect = {
        {0x43, 0x90, 0, 0x009B, {0x5A}}, {0xC3, 0x91, 0, 0x00AE, {}}, {0x43, 0x90, 0, 0, {14}}};
    EXPECT_EQ(SentRequests(), expect);
    EXPECT_EQ(io.calls[1].outLength, 1u);
}

TEST_F(RegistersTest, FailedReadKeepsTheByte) {
    io.answer = [](std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t* out, std::uint32_t) {
        if (out) out[0] = 0x99;  // a backend that scribbles and then fails
        return false;
    };
    std::uint8_t v = 0x37;
    EXPECT_FALSE(ReadReg(0xAF, v));
    EXPECT_EQ(v, 0x37);
}

struct IspCase {
    const char* name;
    bool enter;
    bool modeRequestFails;
};
void PrintTo(const IspCase& c, std::ostream* os) { *os << c.name; }

class IspModeTest : public RegistersTest, public ::testing::WithParamInterface<IspCase> {};

TEST_P(IspModeTest, ModeRequestThenBankThirteenSetUp) {
    const IspCase& c = GetParam();
    io.answer = [&](std::uint32_t, const std::uint8_t* in, std::uint32_t, std::uint8_t*, std::uint32_t) {
        return !(c.modeRequestFails && (in[5] == 0x84 || in[5] == 0x85));
    };
    EXPECT_EQ(SetIspMode(c.enter), !c.modeRequestFails);
    std::vector<Sent> expect;
    if (c.enter) {
        expect = {{0x43, 0x84, kIspEnterValue, kIspEnterIndex, {}},
                  {0x43, 0x90, 0, 0, {13}},
                  {0x43, 0x90, 0, 7, {0x10}},
                  {0x43, 0x90, 0, 1, {0x03}}};
    } else {
        expect = {
            {0x43, 0x85, kIspLeaveValue, kIspLeaveIndex, {}}, {0x43, 0x90, 0, 0, {13}}, {0x43, 0x90, 0, 7, {0x00}}};
    }
    EXPECT_EQ(SentRequests(), expect);
    EXPECT_TRUE(io.calls[0].outIsNull);
    EXPECT_EQ(io.calls[0].outLength, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, IspModeTest,
                         ::testing::Values(IspCase{"Enter", true, false}, IspCase{"EnterFails", true, true},
                                           IspCase{"Leave", false, false}, IspCase{"LeaveFails", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuardValues, AreFourDifferentValues) {
    const std::uint16_t g[] = {kIspEnterValue, kIspEnterIndex, kIspLeaveValue, kIspLeaveIndex};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(g[i], g[j]);
}

}  // namespace
}  // namespace tavric
