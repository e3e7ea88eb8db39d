// Seeded random input for the driver request decoder, and the link's own requests
// read back through it. The seed and counts are fixed so a failure repeats exactly.
#include "device/DriverRequests.h"

#include <gtest/gtest.h>

#include "SeededRandom.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RecordingDeviceIo.h"
#include "device/VeltraxUsb.h"

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Random = test::SeededRandom;

std::uint32_t RandomLength(Random& rng) {
    const std::uint32_t pick = rng.Below(100);
    if (pick < 10) return 0;
    if (pick < 20) return 1;
    if (pick < 23) return kMaxControlLength - 2 + rng.Below(5);  // around the limit of one transfer
    return rng.Below(300);
}

struct RandomCall {
    std::uint32_t code = 0;
    Bytes in;
    Bytes out;
};

// Mostly well-formed requests of either layout, with a matching code and output size
// more often than not, then perhaps spoiled by one change; some pure noise.
RandomCall MakeRandomCall(Random& rng) {
    RandomCall c;
    c.out = rng.Fill(RandomLength(rng));
    const auto outLength = static_cast<std::uint32_t>(c.out.size());
    switch (rng.Below(4)) {
    case 0:
        c.in = rng.Fill(rng.Below(64));
        c.code = rng.Chance(50) ? rng.Any() : kIoctlKsProperty;
        break;
    case 1: {
        SetupPacket s{rng.Byte(), rng.Byte(), rng.Word(), rng.Word(), 0};
        if (rng.Chance(30)) s.bRequest = 0x06;
        if (rng.Chance(30)) s.wLength = static_cast<std::uint16_t>(rng.Chance(70) ? outLength : rng.Word());
        const auto block = EncodeSetupBlock(s);
        c.in.assign(block.begin(), block.end());
        const bool toHost = (s.bmRequestType & 0x80) != 0;
        c.code = (rng.Chance(80) == toHost) ? kIoctlVendorDeviceToHost : kIoctlVendorHostToDevice;
        break;
    }
    case 2: {
        const Bytes data = rng.Fill(rng.Chance(80) ? outLength : rng.Below(64));
        c.in = EncodeKsVendorRequest(rng.Byte(), rng.Byte(), rng.Word(), rng.Word(), data.data(),
                                     static_cast<std::uint32_t>(data.size()));
        c.code = rng.Chance(90) ? kIoctlKsProperty : kIoctlVendorDeviceToHost;
        break;
    }
    default: {
        const auto header = EncodeKsPropertyHeader(kVendorPropertySet, rng.Chance(50) ? kVendorPropertyId : rng.Any(),
                                                   rng.Chance(70) ? kKsPropertyTypeSetSupport : rng.Any());
        c.in.assign(header.begin(), header.end());
        if (rng.Chance(70)) c.out.clear();
        c.code = kIoctlKsProperty;
        break;
    }
    }
    if (!c.in.empty() && rng.Chance(30)) {
        switch (rng.Below(3)) {
        case 0: c.in[rng.Below(static_cast<std::uint32_t>(c.in.size()))] = rng.Byte(); break;
        case 1: c.in.resize(rng.Below(static_cast<std::uint32_t>(c.in.size()))); break;
        default: c.in.push_back(rng.Byte()); break;
        }
    }
    return c;
}

TEST(DriverRequestsRobustnessTest, RandomCallsAreDecodedOnlyInTheirCanonicalForm) {
    Random rng(0x5EED0001);
    int accepted = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        SCOPED_TRACE(iteration);
        const RandomCall call = MakeRandomCall(rng);
        const std::uint32_t code = call.code;
        const Bytes& in = call.in;
        const Bytes& outBytes = call.out;
        // Exact-size heap copies, so that any read past a given length is caught.
        const std::unique_ptr<std::uint8_t[]> inCopy(in.empty() ? nullptr : new std::uint8_t[in.size()]);
        std::copy(in.begin(), in.end(), inCopy.get());
        const std::unique_ptr<std::uint8_t[]> out(outBytes.empty() ? nullptr : new std::uint8_t[outBytes.size()]);
        std::copy(outBytes.begin(), outBytes.end(), out.get());
        const auto inLength = static_cast<std::uint32_t>(in.size());
        const auto outLength = static_cast<std::uint32_t>(outBytes.size());

        DecodedRequest r;
        std::string why;
        const bool ok = DecodeDriverRequest(code, inCopy.get(), inLength, out.get(), outLength, r, &why);
        if (!ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        ++accepted;
        EXPECT_LE(r.dataLength, kMaxControlLength);
        if (r.path == RequestPath::VendorDriver) {
            ASSERT_TRUE(code == kIoctlVendorHostToDevice || code == kIoctlVendorDeviceToHost);
            ASSERT_EQ(inLength, kSetupBlockSize);
            EXPECT_EQ(r.deviceToHost, code == kIoctlVendorDeviceToHost);
            EXPECT_EQ(r.dataLength, outLength);
            const auto block = EncodeSetupBlock({r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength});
            EXPECT_EQ(Bytes(block.begin(), block.end()), in);
            if (r.kind == RequestKind::DescriptorProbe) {
                EXPECT_TRUE(r.deviceToHost);
                EXPECT_EQ(r.wLength, outLength);
            } else {
                ASSERT_EQ(r.kind, RequestKind::VendorControl);
                EXPECT_EQ(r.wLength, 0);
                EXPECT_EQ(r.data, r.deviceToHost ? Bytes{} : outBytes);
            }
            continue;
        }
        ASSERT_EQ(code, kIoctlKsProperty);
        if (r.kind == RequestKind::SetSupport) {
            EXPECT_EQ(inLength, kKsPropertyHeaderSize);
            EXPECT_EQ(outLength, 0u);
            continue;
        }
        ASSERT_EQ(r.kind, RequestKind::VendorControl);
        EXPECT_EQ(r.dataLength, outLength);
        ASSERT_EQ(r.data.size(), r.dataLength);
        const Bytes again = EncodeKsVendorRequest(r.deviceToHost ? 0xC3 : 0x43, r.bRequest, r.wValue, r.wIndex,
                                                  r.data.data(), r.dataLength);
        EXPECT_EQ(again, in);
    }
    // The generator must reach the accepting paths, not only the refusals.
    EXPECT_GT(accepted, 800);
}

// Every request the link sends, on both paths, reads back as the fields it was given,
// and what the driver answers reaches the caller's buffer.
TEST(DriverRequestsRobustnessTest, EveryLinkRequestDecodesToItsFields) {
    const std::string path = R"(\\?\usb#vid_0ea0&pid_6000#5&1a2b3c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "audio path" : "vendor path");
        test::RecordingDeviceIo io;
        io.AddInterface(audio ? kGuidAudioInterface : kGuidUsbDeviceInterface, path);
        DecodedRequest seen;
        int controls = 0;
        std::uint8_t answerSeed = 0;
        io.answer = [&](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                        std::uint32_t outLength) {
            ++controls;
            std::string why;
            const bool ok = DecodeDriverRequest(code, in, inLength, out, outLength, seen, &why);
            EXPECT_TRUE(ok) << why;
            if (ok && seen.deviceToHost && seen.kind == RequestKind::VendorControl)
                for (std::uint32_t i = 0; i < outLength; ++i) out[i] = static_cast<std::uint8_t>(answerSeed + i);
            return ok;
        };
        VeltraxUsb link(&io);
        link.SetAudioPath(audio);
        ASSERT_TRUE(link.Connect());
        ASSERT_TRUE(link.Open());

        Random rng(audio ? 0x5EED0003 : 0x5EED0002);
        for (int iteration = 0; iteration < 1000; ++iteration) {
            SCOPED_TRACE(iteration);
            // Vendor requests of any direction and recipient; the standard descriptor
            // read is the link's own probe, not one of these.
            const auto bmRequestType = static_cast<std::uint8_t>((rng.Byte() & 0x9F) | 0x40);
            const std::uint8_t bRequest = rng.Byte();
            const std::uint16_t wValue = rng.Word();
            const std::uint16_t wIndex = rng.Word();
            const std::uint32_t length = rng.Chance(2) ? kMaxControlLength + 1 + rng.Below(3) : RandomLength(rng);
            Bytes data = rng.Fill(length);
            const Bytes sent = data;
            answerSeed = rng.Byte();
            io.calls.clear();
            const int before = controls;
            const bool ok = link.VendorRequest(bmRequestType, bRequest, wValue, wIndex, data.data(), length);
            if (length > kMaxControlLength) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(controls, before) << "a request too long for one transfer reached the driver";
                EXPECT_EQ(data, sent);
                continue;
            }
            ASSERT_TRUE(ok);
            ASSERT_EQ(controls, before + 1);
            const bool toHost = (bmRequestType & 0x80) != 0;
            EXPECT_EQ(seen.path, audio ? RequestPath::Audio : RequestPath::VendorDriver);
            EXPECT_EQ(seen.kind, RequestKind::VendorControl);
            EXPECT_EQ(seen.deviceToHost, toHost);
            EXPECT_EQ(seen.bmRequestType, audio ? kKsRequestTypeByte : bmRequestType);
            EXPECT_EQ(seen.bRequest, bRequest);
            EXPECT_EQ(seen.wValue, wValue);
            EXPECT_EQ(seen.wIndex, wIndex);
            EXPECT_EQ(seen.dataLength, length);
            if (!toHost) {
                EXPECT_EQ(seen.data, sent);
                EXPECT_EQ(data, sent) << "host-to-device data was changed";
            } else {
                Bytes answer(length);
                for (std::uint32_t i = 0; i < length; ++i) answer[i] = static_cast<std::uint8_t>(answerSeed + i);
                EXPECT_TRUE(data == answer) << "the driver's answer did not reach the caller";
            }
        }
    }
}

}  // namespace
}  // namespace tavric
