#include "device/DriverRequests.h"

#include <gtest/gtest.h>

namespace tavric {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DriverRequests, GuidBinaryForm) {
    const auto b = kVendorPropertySet.Bytes();
    EXPECT_EQ(Bytes(b.begin(), b.end()),
              (Bytes{0x4D, 0xC0, 0xD7, 0xF6, 0xC3, 0xC5, 0x81, 0x41, 0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF}));
    EXPECT_EQ(Guid::FromBytes(b.data()), kVendorPropertySet);
}

TEST(DriverRequests, PropertyBufferSizes) {
    EXPECT_EQ(KsPropertyBufferSize(0), 48u);
    EXPECT_EQ(KsPropertyBufferSize(1), 48u);
    EXPECT_EQ(KsPropertyBufferSize(3), 50u);
    EXPECT_EQ(KsPropertyBufferSize(64), 111u);
}

TEST(DriverRequests, PropertyBufferRefusesLengthsBeyondOneControlTransfer) {
    const Bytes data(64, 0xA5);
    // Lengths near the top of 32 bits would wrap the size and overrun the copy.
    for (const std::uint32_t n : {0x10000u, 0xFFFFFFD1u, 0xFFFFFFFFu})
        EXPECT_TRUE(EncodeKsVendorRequest(0x43, 0x90, 0, 0, data.data(), n).empty()) << n;
    EXPECT_EQ(EncodeKsVendorRequest(0x43, 0x90, 0, 0, nullptr, 0xFFFF).size(), 47u + 0xFFFFu);
}

struct RejectCase {
    const char* name;
    std::uint32_t code;
    Bytes in;
    std::uint32_t outLength;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class Rejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejects, WhatADriverWouldRefuse) {
    const RejectCase& c = GetParam();
    Bytes out(c.outLength, 0);
    DecodedRequest r;
    EXPECT_FALSE(DecodeDriverRequest(c.code, c.in.data(), static_cast<std::uint32_t>(c.in.size()),
                                     out.empty() ? nullptr : out.data(), c.outLength, r));
}

Bytes Setup(std::uint8_t type, std::uint16_t wLength = 0) {
    auto a = EncodeSetupBlock(SetupPacket{type, 0x91, 0, 0xAE, wLength});
    return Bytes(a.begin(), a.end());
}
Bytes Ks(std::uint32_t n) { return EncodeKsVendorRequest(0xC3, 0x91, 0, 0xAE, nullptr, n); }
Bytes Resized(Bytes b, std::size_t n) {
    b.resize(n, 0);
    return b;
}
Bytes Patched(Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, Rejects,
                         ::testing::Values(RejectCase{"UnknownCode", 0x222430, Setup(0xC3), 1},
                                           RejectCase{"ShortSetup", 0x22242E, Resized(Setup(0xC3), 23), 1},
                                           RejectCase{"DirectionMismatch", 0x222429, Setup(0xC3), 1},
                                           RejectCase{"VendorWithWLength", 0x22242E, Setup(0xC3, 1), 1},
                                           RejectCase{"KsWrongSize", 0x2F0003, Resized(Ks(3), 51), 3},
                                           RejectCase{"KsWrongOutLength", 0x2F0003, Ks(3), 2},
                                           RejectCase{"KsForeignSet", 0x2F0003, Patched(Ks(1), 0, 0x4E), 1},
                                           RejectCase{"KsWrongId", 0x2F0003, Patched(Ks(1), 16, 6), 1},
                                           RejectCase{"KsTypeByte", 0x2F0003, Patched(Ks(1), 24, 0x40), 1},
                                           RejectCase{"KsPadding", 0x2F0003, Patched(Ks(1), 47, 1), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverRequests, DecodesTheAudioCopyOfTheData) {
    const Bytes data = {9, 8, 7};
    const Bytes in = EncodeKsVendorRequest(0x43, 0x80, 0x0102, 0x0001, data.data(), 3);
    Bytes out = data;
    DecodedRequest r;
    ASSERT_TRUE(DecodeDriverRequest(kIoctlKsProperty, in.data(), 50, out.data(), 3, r));
    EXPECT_EQ(r.path, RequestPath::Audio);
    EXPECT_FALSE(r.deviceToHost);
    EXPECT_EQ(r.ksFlags, kKsPropertyTypeSet);
    EXPECT_EQ(r.bmRequestType, 0x20);
    EXPECT_EQ(r.data, data);
}

}  // namespace
}  // namespace tavric
