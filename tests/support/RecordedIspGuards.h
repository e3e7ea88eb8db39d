// The pinned request logs were recorded in a build with the placeholder ISP guard values.
// A build for a real chip sends its own values in those four fields of the ISP enter and
// leave requests and nowhere else, so a log is compared with the recorded values put back
// in exactly those places. In a placeholder build this changes nothing: the pinned bytes
// are compared as they are.
// Header-only: include it from test folders that link the protocol layer.
#pragma once

#include <cstdint>

#include "device/DriverRequests.h"
#include "protocol/Registers.h"

namespace tavric::test {

struct IspGuards {
    std::uint16_t enterValue;
    std::uint16_t enterIndex;
    std::uint16_t leaveValue;
    std::uint16_t leaveIndex;
};

// The values the pinned logs hold: the built-in placeholders (top CMakeLists.txt).
inline constexpr IspGuards kRecordedIspGuards{0x5A3C, 0xC3A5, 0x7E81, 0x18E7};
inline constexpr IspGuards kBuildIspGuards{kIspEnterValue, kIspEnterIndex, kIspLeaveValue, kIspLeaveIndex};

// An ISP enter or leave request, on either path, that carries `build`'s guard values, both
// of them, gets the recorded ones instead. Any other request, and one with other values (the
// wrong pair, or the other request's pair), stays as it is, so the comparison still shows it.
inline void PutBackRecordedIspGuards(DriverRequest& request, const IspGuards& build = kBuildIspGuards) {
    const std::uint8_t typeByte = request.path == RequestPath::Audio ? kKsRequestTypeByte : kRequestTypeOut;
    if (request.kind != RequestKind::VendorControl || request.deviceToHost || request.bmRequestType != typeByte) return;
    if (request.bRequest == kReqEnterIsp && request.wValue == build.enterValue && request.wIndex == build.enterIndex) {
        request.wValue = kRecordedIspGuards.enterValue;
        request.wIndex = kRecordedIspGuards.enterIndex;
    } else if (request.bRequest == kReqLeaveIsp && request.wValue == build.leaveValue &&
               request.wIndex == build.leaveIndex) {
        request.wValue = kRecordedIspGuards.leaveValue;
        request.wIndex = kRecordedIspGuards.leaveIndex;
    }
}

}  // namespace tavric::test
