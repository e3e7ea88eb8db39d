#include "protocol/ProtocolState.h"
#include "protocol/SpiFlash.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;
using Bytes = std::vector<std::uint8_t>;

// A scripted bridge behind the recording fake: ready polls answer 0 a given number
// of times (or for ever), fetches answer queued bytes, chosen requests fail.
class SpiFlashTest : public ::testing::Test {
protected:
    RecordingDeviceIo io;
    VirtualClock clock;
    ScopedClock scoped{clock};
    int notReadyPolls = 0;  // -1: never ready
    std::set<std::uint8_t> failing;
    std::deque<Bytes> fetches;
    std::uint8_t scribble = 0;  // written into the buffer of a failing device-to-host request

    void SetUp() override {
        ResetProtocolState();
        ASSERT_TRUE(test::ConnectRecordingLink(io));
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) {
            DecodedRequest r;
            if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
            if (failing.count(r.bRequest)) {
                if (out && outLength) out[0] = scribble;
                return false;
            }
            if (r.bRequest == kReqSpiReady) {
                out[0] = notReadyPolls == 0 ? 1 : 0;
                if (notReadyPolls > 0) --notReadyPolls;
            } else if (r.bRequest == kReqSpiFetch && !fetches.empty()) {
                const Bytes f = fetches.front();
                fetches.pop_front();
                std::copy_n(f.begin(), std::min<std::size_t>(f.size(), outLength), out);
            }
            return true;
        };
    }
    void TearDown() override { Usb.SetDeviceIo(nullptr); }

    struct Sent {
        std::uint8_t type, request;
        std::uint16_t value, index;
        Bytes data;
        std::uint32_t length;  // bytes in either direction
        bool operator==(const Sent&) const = default;
    };
    friend void PrintTo(const Sent& s, std::ostream* os) {
        *os << std::hex << "{" << int(s.type) << " " << int(s.request) << " v" << s.value << " i" << s.index << " n"
            << s.length << "}";
    }
    std::vector<Sent> SentRequests() const {
        std::vector<Sent> out;
        for (const auto& r : io.DecodedControls())
            out.push_back({r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.data, r.dataLength});
        return out;
    }
    static Sent Out(std::uint16_t index, Bytes data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        return {0x43, 0x80, 0, index, std::move(data), n};
    }
    static Sent ForRead(std::uint16_t count, Bytes data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        return {0x43, 0x81, count, 1, std::move(data), n};
    }
    static Sent Ready() { return {0xC3, 0x83, 0, 0, {}, 1}; }
    static Sent Fetch(std::uint32_t n) { return {0xC3, 0x82, 0, 0, {}, n}; }
    static std::vector<Sent> Repeat(const Sent& s, int n) { return std::vector<Sent>(static_cast<std::size_t>(n), s); }
    static std::vector<Sent> Join(std::initializer_list<std::vector<Sent>> parts) {
        std::vector<Sent> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

TEST_F(SpiFlashTest, ReadSendsAddressPollsAndFetches) {
    Bytes answer(64);
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i * 3);
    fetches.push_back(answer);
    notReadyPolls = 2;
    std::uint8_t buffer[64] = {};
    EXPECT_TRUE(FlashRead(0x012345, 64, buffer));
    EXPECT_EQ(SentRequests(), Join({{ForRead(64, {0x03, 0x01, 0x23, 0x45})}, Repeat(Ready(), 3), {Fetch(64)}}));
    EXPECT_EQ(Bytes(buffer, buffer + 64), answer);
    EXPECT_EQ(clock.sleepCalls(), 2u);  // one after each not-ready poll
    EXPECT_EQ(clock.sleptMs(), 2u);
}

TEST_F(SpiFlashTest, ReadOfABridgeNeverReadyGivesUpAfterHundredPolls) {
    notReadyPolls = -1;
    std::uint8_t buffer[16] = {};
    EXPECT_FALSE(FlashRead(0x000040, 16, buffer));
    EXPECT_EQ(SentRequests(), Join({{ForRead(16, {0x03, 0x00, 0x00, 0x40})}, Repeat(Ready(), 100)}));
    EXPECT_EQ(clock.sleepCalls(), 100u);
    EXPECT_EQ(clock.sleptMs(), 100u);
}

TEST_F(SpiFlashTest, ReadWhoseCommandFailsSendsNothingMore) {
    failing = {kReqSpiCommandRead};
    std::uint8_t buffer[4] = {};
    EXPECT_FALSE(FlashRead(0, 4, buffer));
    EXPECT_EQ(SentRequests().size(), 1u);
}

TEST_F(SpiFlashTest, StatusOfABridgeNeverReadyIsFFAfterTenBackToBackPolls) {
    notReadyPolls = -1;
    EXPECT_EQ(FlashReadStatus(), 0xFF);
    EXPECT_EQ(SentRequests(), Join({{ForRead(1, {0x05})}, Repeat(Ready(), 10)}));
    EXPECT_EQ(clock.sleepCalls(), 0u);
}

TEST_F(SpiFlashTest, StatusIsTheFetchedByteOrFFWhenTheFetchFails) {
    fetches.push_back({0x02});
    EXPECT_EQ(FlashReadStatus(), 0x02);
    EXPECT_EQ(SentRequests(), Join({{ForRead(1, {0x05}), Ready(), Fetch(1)}}));

    failing = {kReqSpiFetch};
    scribble = 0x00;  // a backend that writes "not busy" and then fails
    EXPECT_EQ(FlashReadStatus(), 0xFF);
}

// The answered form sends exactly the plain read's requests and says whether the
// status came from the flash: a failed command, a bridge never ready or a failed
// fetch is no answer, whatever byte the read gives.
TEST_F(SpiFlashTest, AnsweredStatusSendsTheSameRequestsAndTellsNoAnswerApart) {
    struct Case {
        const char* what;
        std::set<std::uint8_t> failing;
        int notReadyPolls;
        std::uint8_t status;
        bool answered;
    };
    const Case cases[] = {
        {"answered", {}, 0, 0x03, true},
        {"ready after polls", {}, 4, 0x00, true},
        {"command failed", {kReqSpiCommandRead}, 0, 0x00, false},
        {"never ready", {}, -1, 0xFF, false},
        {"fetch failed", {kReqSpiFetch}, 0, 0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Sent> plain;
        for (const bool withAnswer : {false, true}) {
            io.calls.clear();
            failing = c.failing;
            notReadyPolls = c.notReadyPolls;
            fetches.assign(1, {c.status});
            bool answered = !c.answered;
            const std::uint8_t status = withAnswer ? FlashReadStatus(answered) : FlashReadStatus();
            EXPECT_EQ(status, c.status);
            if (withAnswer) {
                EXPECT_EQ(answered, c.answered);
                EXPECT_EQ(SentRequests(), plain);
            } else {
                plain = SentRequests();
            }
        }
    }
}

TEST_F(SpiFlashTest, FailedReadyRequestIsNotReady) {
    failing = {kReqSpiReady};
    scribble = 0x01;
    EXPECT_FALSE(FlashReady());
    failing.clear();
    EXPECT_TRUE(FlashReady());
    notReadyPolls = 1;
    EXPECT_FALSE(FlashReady());
}

TEST_F(SpiFlashTest, ReadIdPollsEvenWhenItsCommandFailsAndFillsFlashId) {
    failing = {kReqSpiCommandRead};
    fetches.push_back({0xEF, 0x40, 0x13});
    notReadyPolls = 5;
    EXPECT_TRUE(FlashReadId());
    EXPECT_EQ(SentRequests(), Join({{ForRead(3, {0x9F})}, Repeat(Ready(), 6), {Fetch(3)}}));
    EXPECT_EQ(Bytes(FlashId, FlashId + 3), (Bytes{0xEF, 0x40, 0x13}));
    EXPECT_EQ(clock.sleepCalls(), 0u);
}

TEST_F(SpiFlashTest, FailedReadIdKeepsFlashId) {
    const std::uint8_t kept[3] = {0xBF, 0x25, 0x8D};
    std::copy_n(kept, 3, FlashId);
    notReadyPolls = -1;
    EXPECT_FALSE(FlashReadId());
    EXPECT_EQ(SentRequests(), Join({{ForRead(3, {0x9F})}, Repeat(Ready(), 100)}));
    io.calls.clear();
    notReadyPolls = 0;
    failing = {kReqSpiFetch};
    scribble = 0x11;
    EXPECT_FALSE(FlashReadId());
    EXPECT_EQ(Bytes(FlashId, FlashId + 3), (Bytes{0xBF, 0x25, 0x8D}));
}

struct CommandCase {
    const char* name;
    std::function<bool()> run;
    std::vector<std::pair<std::uint16_t, Bytes>> requests;  // wIndex and bytes of each command-out request
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const Bytes kData32 = [] {
    Bytes d(32);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(0xA0 + i);
    return d;
}();
const Bytes kData6 = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};

class CommandOutTest : public SpiFlashTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandOutTest, SendsTheExactCommandBytes) {
    const CommandCase& c = GetParam();
    EXPECT_TRUE(c.run());
    std::vector<Sent> expect;
    for (const auto& [index, bytes] : c.requests) expect.push_back(Out(index, bytes));
    EXPECT_EQ(SentRequests(), expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandOutTest,
    ::testing::Values(
        CommandCase{"WriteStatus", [] { return FlashWriteStatus(0x7F); }, {{1, {0x01, 0x7F}}}},
        CommandCase{"WriteEnable", [] { return FlashWriteEnable(); }, {{1, {0x06}}}},
        CommandCase{"WriteDisable", [] { return FlashWriteDisable(); }, {{1, {0x04}}}},
        CommandCase{"ChipErase", [] { return FlashChipErase(); }, {{1, {0xC7}}}},
        CommandCase{"SectorErase", [] { return FlashSectorErase(0x03F000); }, {{1, {0x20, 0x03, 0xF0, 0x00}}}},
        CommandCase{"CommandWithThreeBytes",
                    [] {
                        const std::uint8_t d[3] = {1, 2, 3};
                        return FlashCommand(0x99, 3, d);
                    },
                    {{1, {0x99, 1, 2, 3}}}},
        CommandCase{"PageProgram",
                    [] { return FlashPageProgram(0x000100, 32, kData32.data()); },
                    {{0, {0x02, 0x00, 0x01, 0x00}}, {1, kData32}}},
        CommandCase{"AaiProgramSixBytes",
                    [] { return FlashAaiProgram(0x001000, 6, kData6.data()); },
                    {{1, {0xAD, 0x00, 0x10, 0x00, 0xD0, 0xD1}}, {1, {0xAD, 0xD2, 0xD3}}, {1, {0xAD, 0xD4, 0xD5}}}},
        CommandCase{"AaiProgramTwoBytes",
                    [] { return FlashAaiProgram(0x0ABCDE, 2, kData6.data()); },
                    {{1, {0xAD, 0x0A, 0xBC, 0xDE, 0xD0, 0xD1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiFlashTest, AaiBlockOf256BytesIs128Requests) {
    Bytes data(256, 0x3C);
    EXPECT_TRUE(FlashAaiProgram(0, 256, data.data()));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 128u);
    EXPECT_EQ(sent[0].data.size(), 6u);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].data.size(), 3u);
}

TEST_F(SpiFlashTest, ProgramResultsAndTheRequestsAFailureLeaves) {
    // Which request of the operation fails (1-based), the result and the requests sent.
    // A page program whose header failed sends no data: the data alone would be taken
    // for a command, its first byte as the opcode.
    struct {
        bool aai;
        int failing;
        bool result;
        std::size_t requests;
    } cases[] = {
        {false, 1, false, 1}, {false, 2, false, 2}, {true, 1, true, 3}, {true, 2, true, 3}, {true, 3, false, 3}};
    for (const auto& c : cases) {
        io.calls.clear();
        int n = 0;
        auto bridge = io.answer;
        io.answer = [&](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                        std::uint32_t outLength) {
            return ++n != c.failing && bridge(code, in, inLength, out, outLength);
        };
        const bool result = c.aai ? FlashAaiProgram(0, 6, kData6.data()) : FlashPageProgram(0, 32, kData32.data());
        io.answer = bridge;
        EXPECT_EQ(result, c.result) << c.aai << c.failing;
        EXPECT_EQ(SentRequests().size(), c.requests);
    }
}

TEST_F(SpiFlashTest, RequestsBeyondTheLimitsAreRefusedUnsent) {
    const Bytes data(300, 0);
    std::uint8_t buffer[300] = {};
    EXPECT_FALSE(FlashCommand(0x01, 4, data.data()));
    EXPECT_FALSE(FlashCommand(0x01, 1, nullptr));
    EXPECT_FALSE(FlashPageProgram(0, 0, data.data()));
    EXPECT_FALSE(FlashPageProgram(0, 257, data.data()));
    EXPECT_FALSE(FlashPageProgram(0x1000000, 32, data.data()));
    EXPECT_FALSE(FlashAaiProgram(0, 0, data.data()));
    EXPECT_FALSE(FlashAaiProgram(0, 5, data.data()));
    EXPECT_FALSE(FlashAaiProgram(0x1000000, 2, data.data()));
    EXPECT_FALSE(FlashRead(0, 0, buffer));
    EXPECT_FALSE(FlashRead(0, 256, buffer));
    EXPECT_FALSE(FlashRead(0x1000000, 1, buffer));
    EXPECT_FALSE(FlashSectorErase(0x1000000));
    EXPECT_TRUE(SentRequests().empty());
    // The edges are accepted.
    fetches.push_back(Bytes(255, 0x77));
    EXPECT_TRUE(FlashRead(0xFFFFFF, 255, buffer));
    EXPECT_TRUE(FlashPageProgram(0xFFFF00, 256, data.data()));
    EXPECT_EQ(SentRequests()[0].value, 255);
    EXPECT_EQ(SentRequests().back().data.size(), 256u);
}

TEST_F(SpiFlashTest, NothingReachesAClosedLink) {
    Usb.Close();
    io.calls.clear();
    EXPECT_FALSE(FlashWriteEnable());
    EXPECT_EQ(FlashReadStatus(), 0xFF);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Control), 0u);
}

}  // namespace
}  // namespace tavric
