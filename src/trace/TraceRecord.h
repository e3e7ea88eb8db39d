// One line of a request trace: what the link asked of its DeviceIo and what came back,
// decoded so that a person can read it and a replay can compare it. Traces are JSON
// lines (written by trace/TraceLineWriter.h, read with nlohmann-json); the first line
// is a header with the schema version, every later line one call. Control lines are
// the most frequent and are kept short: no "op", the path only when it differs from
// the line before, the kind only when it is not "vendor", the setup as one text
// "in C3 91 0000 00AE" (direction, request type, request, value, index), "data" only
// when it holds more than the SPI opcode and address shown, "len" only when no bytes
// sent or received show it, and "ok" only as "ok":false, on a request that failed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "device/DeviceIo.h"
#include "device/DriverRequests.h"

namespace tavric {

inline constexpr int kTraceSchemaVersion = 1;

enum class TraceOp { List, Open, Close, Control };

// Control: the request as the driver reads it (RequestSetup); a refused one keeps
// only the number of bytes it sent.
struct TraceRecord : RequestSetup {
    TraceOp op = TraceOp::Control;
    std::uint64_t timeUs = 0;  // the installed clock when the call returned
    std::string path;          // open, close, control: the device path
    bool ok = false;
    // List.
    std::string interfaceClass;  // "a5dcbf10-6530-11d2-901f-00c04fb951ed"
    std::vector<std::string> paths;
    // Control.
    std::uint32_t code = 0;
    std::string kind;                  // "vendor", "probe" (descriptor), "support" (property set), "refused"
    std::vector<std::uint8_t> data;    // bytes sent (host to device)
    std::vector<std::uint8_t> answer;  // bytes received (device to host, when it succeeded)

    // Everything a replay compares: the request itself, not its time or its answer.
    bool SameRequest(const TraceRecord& other) const;
    // One line for messages: "control vendor out 43 90 value 0000 index 0040 len 1 data 5A".
    std::string Describe() const;
};

// The request of a Control call, decoded as the drivers read it (answer not yet set).
TraceRecord ControlRecord(const std::string& path, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                          const std::uint8_t* out, std::uint32_t outLength);
// The same into a record that is used again (its buffers keep their room).
void FillControlRecord(TraceRecord& record, const std::string& path, std::uint32_t code, const std::uint8_t* in,
                       std::uint32_t inLength, const std::uint8_t* out, std::uint32_t outLength);

// The JSON line of a record with its path, and back. False with a reason for a line
// that is not a record of this schema; a control line without a path gets an empty one.
std::string TraceLine(const TraceRecord& record);
bool ParseTraceLine(const std::string& line, TraceRecord& record, std::string& why);
// The header line: schema version, program, start time (UTC). ParseTraceHeader is
// false for a line that is not a header; `version` is 0 when the header names none
// (or no whole number that fits an int).
std::string TraceHeaderLine(const std::string& program);
bool ParseTraceHeader(const std::string& line, int& version);

}  // namespace tavric
