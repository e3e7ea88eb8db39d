#include "trace/TraceRecord.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "device/DriverRequests.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kDigits[] = "0123456789ABCDEF";

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string HexNumber(std::uint32_t value, int digits) {
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = Nibble(text[2 * i]), lo = Nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool ParseHexNumber(const std::string& text, std::uint32_t limit, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        const int n = Nibble(c);
        if (n < 0) return false;
        v = v << 4 | static_cast<unsigned>(n);
    }
    if (v > limit) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

const char* OpName(TraceOp op) {
    switch (op) {
    case TraceOp::List: return "list";
    case TraceOp::Open: return "open";
    case TraceOp::Close: return "close";
    case TraceOp::Control: return "control";
    }
    return "control";
}

// Opcodes whose three bytes after the opcode are a flash address.
bool HasAddress(std::uint8_t opcode) {
    return opcode == kFlashOpPageProgram || opcode == kFlashOpRead || opcode == kFlashOpSectorErase ||
           opcode == kFlashOpAaiProgram;
}

}  // namespace

std::string GuidText(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

bool TraceRecord::SameRequest(const TraceRecord& o) const {
    if (op != o.op) return false;
    switch (op) {
    case TraceOp::List: return interfaceClass == o.interfaceClass;
    case TraceOp::Open:
    case TraceOp::Close: return path == o.path;
    case TraceOp::Control:
        return path == o.path && code == o.code && kind == o.kind && deviceToHost == o.deviceToHost &&
               requestType == o.requestType && request == o.request && value == o.value && index == o.index &&
               length == o.length && data == o.data;
    }
    return false;
}

std::string TraceRecord::Describe() const {
    switch (op) {
    case TraceOp::List: return "list " + interfaceClass;
    case TraceOp::Open: return "open " + path;
    case TraceOp::Close: return "close " + path;
    case TraceOp::Control: break;
    }
    std::string text = "control " + kind + (deviceToHost ? " in " : " out ") + HexNumber(requestType, 2) + " " +
                       HexNumber(request, 2) + " value " + HexNumber(value, 4) + " index " + HexNumber(index, 4) +
                       " len " + std::to_string(length);
    if (!data.empty()) text += " data " + (data.size() > 16 ? HexBytes({data.begin(), data.begin() + 16}) + "..." : HexBytes(data));
    return text;
}

TraceRecord ControlRecord(const std::string& path, std::uint32_t code, const std::uint8_t* in,
                          std::uint32_t inLength, const std::uint8_t* out, std::uint32_t outLength) {
    TraceRecord r;
    r.op = TraceOp::Control;
    r.path = path;
    r.code = code;
    DecodedRequest d;
    if (!DecodeDriverRequest(code, in, inLength, out, outLength, d)) {
        // Kept as it went out, so that the replay compares the bytes themselves.
        r.kind = "refused";
        r.length = inLength;
        if (in != nullptr) r.data.assign(in, in + inLength);
        return r;
    }
    r.kind = d.kind == RequestKind::VendorControl ? "vendor" : d.kind == RequestKind::DescriptorProbe ? "probe" : "support";
    r.deviceToHost = d.deviceToHost;
    r.requestType = d.bmRequestType;
    r.request = d.bRequest;
    r.value = d.wValue;
    r.index = d.wIndex;
    r.length = d.dataLength;
    if (!d.deviceToHost) r.data = std::move(d.data);
    return r;
}

std::string TraceLine(const TraceRecord& r) {
    Json j;
    j["v"] = kTraceSchemaVersion;
    j["t"] = r.timeUs;
    j["op"] = OpName(r.op);
    switch (r.op) {
    case TraceOp::List:
        j["class"] = r.interfaceClass;
        j["ok"] = r.ok;
        j["paths"] = r.paths;
        break;
    case TraceOp::Open:
        j["path"] = r.path;
        j["ok"] = r.ok;
        break;
    case TraceOp::Close:
        j["path"] = r.path;
        break;
    case TraceOp::Control: {
        j["path"] = r.path;
        j["code"] = HexNumber(r.code, 6);
        j["kind"] = r.kind;
        if (r.kind != "refused") {
            j["dir"] = r.deviceToHost ? "in" : "out";
            j["type"] = HexNumber(r.requestType, 2);
            j["req"] = HexNumber(r.request, 2);
            j["value"] = HexNumber(r.value, 4);
            j["index"] = HexNumber(r.index, 4);
        }
        j["len"] = r.length;
        // What the request means to the chip: the register, or the SPI opcode and address.
        if (r.kind == "vendor") {
            if (r.request == kReqWriteRegister || r.request == kReqReadRegister) {
                j["reg"] = HexNumber(r.index, 2);
            } else if ((r.request == kReqSpiCommandOut || r.request == kReqSpiCommandRead) && !r.data.empty()) {
                j["spi"] = HexNumber(r.data[0], 2);
                if (HasAddress(r.data[0]) && r.data.size() >= 4)
                    j["addr"] = HexNumber(static_cast<std::uint32_t>(r.data[1] << 16 | r.data[2] << 8 | r.data[3]), 6);
            }
        }
        if (!r.data.empty()) j["data"] = HexBytes(r.data);
        j["ok"] = r.ok;
        if (r.deviceToHost && r.ok) j["answer"] = HexBytes(r.answer);
        break;
    }
    }
    // Paths come from the system: never let a stray byte stop the trace.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ParseTraceLine(const std::string& line, TraceRecord& r, std::string& why) {
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = "not a JSON object";
        return false;
    }
    try {
        if (j.at("v").get<int>() != kTraceSchemaVersion) {
            why = "schema version " + j.at("v").dump() + " is not " + std::to_string(kTraceSchemaVersion);
            return false;
        }
        r = TraceRecord{};
        r.timeUs = j.at("t").get<std::uint64_t>();
        const std::string op = j.at("op").get<std::string>();
        if (op == "list") {
            r.op = TraceOp::List;
            r.interfaceClass = j.at("class").get<std::string>();
            r.ok = j.at("ok").get<bool>();
            r.paths = j.at("paths").get<std::vector<std::string>>();
            return true;
        }
        if (op == "open" || op == "close") {
            r.op = op == "open" ? TraceOp::Open : TraceOp::Close;
            r.path = j.at("path").get<std::string>();
            r.ok = op == "open" ? j.at("ok").get<bool>() : true;
            return true;
        }
        if (op != "control") {
            why = "unknown op \"" + op + "\"";
            return false;
        }
        r.op = TraceOp::Control;
        r.path = j.at("path").get<std::string>();
        r.kind = j.at("kind").get<std::string>();
        std::uint32_t n = 0;
        bool good = ParseHexNumber(j.at("code").get<std::string>(), 0xFFFFFFFF, r.code);
        if (r.kind != "refused") {
            const std::string dir = j.at("dir").get<std::string>();
            good = good && (dir == "in" || dir == "out");
            r.deviceToHost = dir == "in";
            good = good && ParseHexNumber(j.at("type").get<std::string>(), 0xFF, n);
            r.requestType = static_cast<std::uint8_t>(n);
            good = good && ParseHexNumber(j.at("req").get<std::string>(), 0xFF, n);
            r.request = static_cast<std::uint8_t>(n);
            good = good && ParseHexNumber(j.at("value").get<std::string>(), 0xFFFF, n);
            r.value = static_cast<std::uint16_t>(n);
            good = good && ParseHexNumber(j.at("index").get<std::string>(), 0xFFFF, n);
            r.index = static_cast<std::uint16_t>(n);
        }
        r.length = j.at("len").get<std::uint32_t>();
        if (j.contains("data")) good = good && ParseHexBytes(j.at("data").get<std::string>(), r.data);
        r.ok = j.at("ok").get<bool>();
        if (j.contains("answer")) good = good && ParseHexBytes(j.at("answer").get<std::string>(), r.answer);
        if (!good) {
            why = "a field is not hexadecimal or out of range";
            return false;
        }
        return true;
    } catch (const Json::exception& e) {
        why = std::string("missing or mistyped field (") + e.what() + ")";
        return false;
    }
}

std::string TraceHeaderLine(const std::string& program) {
    char started[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
    Json j;
    j["trace"] = "tavric device requests";
    j["v"] = kTraceSchemaVersion;
    j["program"] = program;
    j["started"] = started;
    return j.dump();
}

bool IsTraceHeader(const std::string& line) {
    const Json j = Json::parse(line, nullptr, false);
    return j.is_object() && j.contains("trace") && j.value("v", 0) == kTraceSchemaVersion;
}

}  // namespace tavric
