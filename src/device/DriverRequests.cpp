#include "device/DriverRequests.h"

#include <algorithm>

namespace tavric {

namespace {
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
bool AllZero(const std::uint8_t* p, std::size_t n) {
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < n; ++i) any = static_cast<std::uint8_t>(any | p[i]);
    return any == 0;
}
bool Reject(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}
}  // namespace

std::array<std::uint8_t, kSetupBlockSize> EncodeSetupBlock(const SetupPacket& s) {
    std::array<std::uint8_t, kSetupBlockSize> b{};
    b[4] = s.bmRequestType;
    b[5] = s.bRequest;
    Put16(&b[6], s.wValue);
    Put16(&b[8], s.wIndex);
    Put16(&b[10], s.wLength);
    return b;
}

SetupPacket ProbeSetupPacket() {
    return SetupPacket{0x80, 0x06, 0x0100, 0x0001, static_cast<std::uint16_t>(kDeviceDescriptorSize)};
}

std::array<std::uint8_t, kKsPropertyHeaderSize> EncodeKsPropertyHeader(const Guid& set, std::uint32_t id,
                                                                       std::uint32_t flags) {
    std::array<std::uint8_t, kKsPropertyHeaderSize> b{};
    const auto g = set.Bytes();
    std::copy(g.begin(), g.end(), b.begin());
    Put32(&b[16], id);
    Put32(&b[20], flags);
    return b;
}

std::uint32_t KsPropertyBufferSize(std::uint32_t n) { return n == 0 ? 48u : 47u + n; }

std::uint32_t EncodeKsVendorRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                    std::uint16_t wIndex, const std::uint8_t* data, std::uint32_t n, std::uint8_t* b,
                                    std::size_t capacity) {
    // Beyond one control transfer the size would wrap and the copy overrun the buffer.
    if (n > kMaxControlLength) return 0;
    const std::uint32_t size = KsPropertyBufferSize(n);
    if (b == nullptr || capacity < size) return 0;
    std::fill(b, b + size, std::uint8_t{0});
    // The two headers a vendor request can carry, built once.
    static const auto kGetHeader = EncodeKsPropertyHeader(kVendorPropertySet, kVendorPropertyId, kKsPropertyTypeGet);
    static const auto kSetHeader = EncodeKsPropertyHeader(kVendorPropertySet, kVendorPropertyId, kKsPropertyTypeSet);
    const bool in = (bmRequestType & 0x80) != 0;
    const auto& header = in ? kGetHeader : kSetHeader;
    std::copy(header.begin(), header.end(), b);
    b[24] = kKsRequestTypeByte;
    b[25] = bRequest;
    Put16(&b[26], wValue);
    Put16(&b[28], wIndex);
    Put32(&b[36], n);
    if (n != 0 && data != nullptr) std::copy(data, data + n, b + kKsDataOffset);
    return size;
}

std::vector<std::uint8_t> EncodeKsVendorRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                                std::uint16_t wIndex, const std::uint8_t* data, std::uint32_t n) {
    if (n > kMaxControlLength) return {};
    std::vector<std::uint8_t> b(KsPropertyBufferSize(n), 0);
    EncodeKsVendorRequest(bmRequestType, bRequest, wValue, wIndex, data, n, b.data(), b.size());
    return b;
}

bool DecodeDriverRequest(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, const std::uint8_t* out,
                         std::uint32_t outLength, DecodedRequest& r, std::string* why) {
    // A fresh request, but the byte buffer keeps its room for a caller that decodes often.
    std::vector<std::uint8_t> data = std::move(r.data);
    data.clear();
    r = DecodedRequest{};
    r.data = std::move(data);
    if (outLength != 0 && out == nullptr) return Reject(why, "output length without a buffer");
    if (code == kIoctlVendorHostToDevice || code == kIoctlVendorDeviceToHost) {
        r.path = RequestPath::VendorDriver;
        if (in == nullptr || inLength != kSetupBlockSize) return Reject(why, "setup block is not 24 bytes");
        if (!AllZero(in, 4) || !AllZero(in + 12, 12)) return Reject(why, "reserved setup bytes not zero");
        r.bmRequestType = in[4];
        r.bRequest = in[5];
        r.wValue = Get16(in + 6);
        r.wIndex = Get16(in + 8);
        r.wLength = Get16(in + 10);
        r.deviceToHost = (r.bmRequestType & 0x80) != 0;
        r.dataLength = outLength;
        if (outLength > kMaxControlLength) return Reject(why, "data length beyond one control transfer");
        if (r.deviceToHost != (code == kIoctlVendorDeviceToHost))
            return Reject(why, "control code does not match the request direction");
        if ((r.bmRequestType & 0x60) == 0x00 && r.bRequest == 0x06 && r.deviceToHost) {
            r.kind = RequestKind::DescriptorProbe;
            if (r.wLength != outLength) return Reject(why, "descriptor length does not match the buffer");
            return true;
        }
        r.kind = RequestKind::VendorControl;
        if (r.wLength != 0) return Reject(why, "vendor request with a non-zero wLength");
        if (!r.deviceToHost && outLength != 0) r.data.assign(out, out + outLength);
        return true;
    }
    if (code == kIoctlKsProperty) {
        r.path = RequestPath::Audio;
        if (in == nullptr || inLength < kKsPropertyHeaderSize) return Reject(why, "property header too short");
        static const auto kVendorSetBytes = kVendorPropertySet.Bytes();
        const std::uint32_t id = Get32(in + 16);
        r.ksFlags = Get32(in + 20);
        if (!std::equal(kVendorSetBytes.begin(), kVendorSetBytes.end(), in)) return Reject(why, "unknown property set");
        if (r.ksFlags == kKsPropertyTypeSetSupport) {
            r.kind = RequestKind::SetSupport;
            if (inLength != kKsPropertyHeaderSize || outLength != 0)
                return Reject(why, "set-support query with a payload");
            return true;
        }
        if (id != kVendorPropertyId) return Reject(why, "unknown property id");
        if (r.ksFlags != kKsPropertyTypeGet && r.ksFlags != kKsPropertyTypeSet)
            return Reject(why, "property flags are neither get nor set");
        if (inLength < kKsDataOffset) return Reject(why, "property buffer too short");
        r.kind = RequestKind::VendorControl;
        r.deviceToHost = r.ksFlags == kKsPropertyTypeGet;
        r.bmRequestType = in[24];
        r.bRequest = in[25];
        r.wValue = Get16(in + 26);
        r.wIndex = Get16(in + 28);
        r.dataLength = Get32(in + 36);
        if (r.bmRequestType != kKsRequestTypeByte) return Reject(why, "request type byte is not 0x20");
        if (r.dataLength > kMaxControlLength) return Reject(why, "data length beyond one control transfer");
        if (!AllZero(in + 30, 6)) return Reject(why, "reserved property bytes not zero");
        if (inLength != KsPropertyBufferSize(r.dataLength))
            return Reject(why, "property buffer size does not match the data length");
        if (outLength != r.dataLength) return Reject(why, "output length does not match the data length");
        if (!AllZero(in + kKsDataOffset + r.dataLength, inLength - kKsDataOffset - r.dataLength))
            return Reject(why, "property buffer padding not zero");
        r.data.assign(in + kKsDataOffset, in + kKsDataOffset + r.dataLength);
        return true;
    }
    return Reject(why, "unknown control code");
}

}  // namespace tavric
