// Byte layouts of the two driver requests, shared by the link (to build them) and by
// the simulator, the Linux backend and the tests (to read them back).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceIo.h"

namespace tavric {

// Interface class of USB devices: the vendor-driver path.
inline constexpr Guid kGuidUsbDeviceInterface{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// Interface class registered by the product's audio driver: the audio path.
inline constexpr Guid kGuidAudioInterface{0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}};
// Vendor kernel-streaming property set answered by the audio driver.
inline constexpr Guid kVendorPropertySet{0xF6D7C04D, 0xC5C3, 0x4181, {0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF}};

// Vendor USB driver: device type 0x22, any access; function 0x90A in-direct, 0x90B out-direct.
inline constexpr std::uint32_t kIoctlVendorHostToDevice = 0x222429;
inline constexpr std::uint32_t kIoctlVendorDeviceToHost = 0x22242E;
inline constexpr std::uint32_t kIoctlKsProperty = 0x2F0003;

inline constexpr std::uint32_t kVendorPropertyId = 7;
inline constexpr std::uint32_t kKsPropertyTypeGet = 0x1;
inline constexpr std::uint32_t kKsPropertyTypeSet = 0x2;
inline constexpr std::uint32_t kKsPropertyTypeSetSupport = 0x100;

inline constexpr std::uint32_t kSetupBlockSize = 24;
inline constexpr std::uint32_t kKsPropertyHeaderSize = 24;
inline constexpr std::uint32_t kKsDataOffset = 40;
inline constexpr std::uint8_t kKsRequestTypeByte = 0x20;

struct SetupPacket {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

// The 24-byte setup block of the vendor driver.
std::array<std::uint8_t, kSetupBlockSize> EncodeSetupBlock(const SetupPacket& setup);

// The vendor-driver probe: GET_DESCRIPTOR of the device descriptor, 18 bytes.
SetupPacket ProbeSetupPacket();
inline constexpr std::uint32_t kDeviceDescriptorSize = 18;

// The 24-byte property header (set GUID, Id, flags) of a kernel-streaming request.
std::array<std::uint8_t, kKsPropertyHeaderSize> EncodeKsPropertyHeader(const Guid& set, std::uint32_t id,
                                                                       std::uint32_t flags);

// The most data one USB control transfer carries (its wLength field).
inline constexpr std::uint32_t kMaxControlLength = 0xFFFF;

// Size of the property buffer for n data bytes: 47 + n, and 48 when n is 0.
std::uint32_t KsPropertyBufferSize(std::uint32_t dataLength);

// The zero-filled property buffer of a vendor request on the audio path; empty for a
// length beyond one control transfer.
std::vector<std::uint8_t> EncodeKsVendorRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                                std::uint16_t wIndex, const std::uint8_t* data, std::uint32_t length);

// The same into `buffer` of `capacity` bytes, for a caller that sends many: the size
// written, or 0 when the length is beyond one control transfer or the buffer too small.
std::uint32_t EncodeKsVendorRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                    std::uint16_t wIndex, const std::uint8_t* data, std::uint32_t length,
                                    std::uint8_t* buffer, std::size_t capacity);

enum class RequestPath { VendorDriver, Audio };

enum class RequestKind {
    VendorControl,    // a control request on either path
    DescriptorProbe,  // vendor path: setup block with bit 7 set and wLength != 0 (the probe)
    SetSupport,       // audio path: does the driver support the vendor property set?
};

// What a request asks, as the drivers read it on either path. Declared here once: the
// decoder fills it, and the simulator's request log and the request trace hold it.
struct RequestSetup {
    bool deviceToHost = false;
    // Vendor path: the setup block's byte. Audio path: the byte at offset 24 (0x20).
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint32_t dataLength = 0;  // bytes in either direction

    friend bool operator==(const RequestSetup&, const RequestSetup&) = default;
};

// The same with the path that carried it and what kind of request it is.
struct DriverRequest : RequestSetup {
    RequestPath path = RequestPath::VendorDriver;
    RequestKind kind = RequestKind::VendorControl;
};

// One driver request read back from the bytes of a DeviceIo::Control call.
struct DecodedRequest : DriverRequest {
    std::uint16_t wLength = 0;       // the setup block's own field (vendor path)
    std::uint32_t ksFlags = 0;       // audio path
    std::vector<std::uint8_t> data;  // bytes the host sent (host to device), or the
                                     // copy inside the property buffer (audio path)
};

// Reads a Control call back as the drivers would. False, with a reason, for what a
// driver would reject: an unknown code, wrong buffer sizes, a foreign property set.
bool DecodeDriverRequest(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, const std::uint8_t* out,
                         std::uint32_t outLength, DecodedRequest& request, std::string* why = nullptr);

}  // namespace tavric
