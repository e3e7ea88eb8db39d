#include "trace/TraceRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "device/DriverRequests.h"
#include "platform/Text.h"
#include "protocol/SpiFlash.h"
#include "trace/TraceLineWriter.h"

namespace tavric {
namespace {

// The reader's JSON type; the header line keeps its keys in the order written.
using Json = nlohmann::ordered_json;

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) AppendHex(text, b, 2);
    return text;
}

std::string HexNumber(std::uint32_t value, int digits) {
    std::string text;
    AppendHex(text, value, digits);
    return text;
}

bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigitValue(text[2 * i]), lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool ParseHexNumber(const std::string& text, std::uint32_t limit, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        const int n = HexDigitValue(c);
        if (n < 0) return false;
        v = v << 4 | static_cast<unsigned>(n);
    }
    if (v > limit) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

bool TraceRecord::SameRequest(const TraceRecord& o) const {
    if (op != o.op) return false;
    switch (op) {
    case TraceOp::List: return interfaceClass == o.interfaceClass;
    case TraceOp::Open:
    case TraceOp::Close: return path == o.path;
    case TraceOp::Control:
        // The driver code follows from the path and the direction once a request decodes.
        return path == o.path && (kind != "refused" || code == o.code) && kind == o.kind &&
               static_cast<const RequestSetup&>(*this) == o && data == o.data;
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
    std::string text = "control " + kind + (deviceToHost ? " in " : " out ") + HexNumber(bmRequestType, 2) + " " +
                       HexNumber(bRequest, 2) + " value " + HexNumber(wValue, 4) + " index " + HexNumber(wIndex, 4) +
                       " len " + std::to_string(dataLength);
    if (!data.empty())
        text += " data " + (data.size() > 16 ? HexBytes({data.begin(), data.begin() + 16}) + "..." : HexBytes(data));
    return text;
}

TraceRecord ControlRecord(const std::string& path, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                          const std::uint8_t* out, std::uint32_t outLength) {
    TraceRecord r;
    FillControlRecord(r, path, code, in, inLength, out, outLength);
    return r;
}

void FillControlRecord(TraceRecord& r, const std::string& path, std::uint32_t code, const std::uint8_t* in,
                       std::uint32_t inLength, const std::uint8_t* out, std::uint32_t outLength) {
    r.op = TraceOp::Control;
    r.ok = false;
    r.answer.clear();
    r.data.clear();
    r.path = path;
    r.code = code;
    // Kept from call to call, so that its byte buffer is not allocated for each request.
    thread_local DecodedRequest d;
    if (!DecodeDriverRequest(code, in, inLength, out, outLength, d)) {
        // Kept as it went out, so that the replay compares the bytes themselves.
        r.kind = "refused";
        static_cast<RequestSetup&>(r) = RequestSetup{};
        r.dataLength = inLength;
        if (in != nullptr) r.data.assign(in, in + inLength);
        return;
    }
    const char* kind = d.kind == RequestKind::VendorControl     ? "vendor"
                       : d.kind == RequestKind::DescriptorProbe ? "probe"
                                                                : "support";
    if (r.kind != kind) r.kind = kind;
    static_cast<RequestSetup&>(r) = d;
    if (!d.deviceToHost) r.data.assign(d.data.begin(), d.data.end());
}

std::string TraceLine(const TraceRecord& record) {
    TraceLineWriter writer;
    writer.Append(record, true);
    const std::string_view text = writer.Text();
    return std::string(text.substr(0, text.size() - 1));
}

namespace {

// A whole number from 0 to `limit`, as written: a float, a negative number or one beyond
// 64 bits (which the JSON reader holds as a float) is not taken, nor narrowed.
bool ReadCount(const Json& j, const char* key, std::uint64_t limit, std::uint64_t& value, std::string& why) {
    const Json& field = j.at(key);
    if (!field.is_number_unsigned() || field.get<std::uint64_t>() > limit) {
        why = std::string("\"") + key + "\" is not a whole number from 0 to " + std::to_string(limit);
        return false;
    }
    value = field.get<std::uint64_t>();
    return true;
}

}  // namespace

bool ParseTraceLine(const std::string& line, TraceRecord& r, std::string& why) {
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = "not a JSON object";
        return false;
    }
    try {
        r = TraceRecord{};
        if (!ReadCount(j, "t", UINT64_MAX, r.timeUs, why)) return false;
        const std::string op = j.value("op", std::string("control"));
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
        r.path = j.value("path", std::string());
        r.kind = j.value("kind", std::string("vendor"));
        bool good = true;
        if (r.kind == "refused") {
            good = ParseHexNumber(j.at("code").get<std::string>(), 0xFFFFFFFF, r.code);
        } else {
            // "in C3 91 0000 00AE"
            const std::string setup = j.at("req").get<std::string>();
            const std::size_t space = setup.find(' ');
            const std::string dir = setup.substr(0, space);
            good = (dir == "in" || dir == "out") && space != std::string::npos && setup.size() == space + 16 &&
                   setup[space + 3] == ' ' && setup[space + 6] == ' ' && setup[space + 11] == ' ';
            std::uint32_t n = 0;
            r.deviceToHost = dir == "in";
            good = good && ParseHexNumber(setup.substr(space + 1, 2), 0xFF, n);
            r.bmRequestType = static_cast<std::uint8_t>(n);
            good = good && ParseHexNumber(setup.substr(space + 4, 2), 0xFF, n);
            r.bRequest = static_cast<std::uint8_t>(n);
            good = good && ParseHexNumber(setup.substr(space + 7, 4), 0xFFFF, n);
            r.wValue = static_cast<std::uint16_t>(n);
            good = good && ParseHexNumber(setup.substr(space + 12, 4), 0xFFFF, n);
            r.wIndex = static_cast<std::uint16_t>(n);
        }
        if (j.contains("data")) {
            good = good && ParseHexBytes(j.at("data").get<std::string>(), r.data);
        } else if (j.contains("spi")) {
            // The command was its opcode and address alone.
            std::uint32_t opcode = 0, address = 0;
            good = good && ParseHexNumber(j.at("spi").get<std::string>(), 0xFF, opcode);
            r.data.push_back(static_cast<std::uint8_t>(opcode));
            if (j.contains("addr")) {
                good = good && ParseHexNumber(j.at("addr").get<std::string>(), kFlashAddressLimit - 1, address);
                r.data.insert(r.data.end(),
                              {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                               static_cast<std::uint8_t>(address)});
            }
        }
        r.ok = j.value("ok", true);
        const bool answered = j.contains("answer");
        if (answered) good = good && ParseHexBytes(j.at("answer").get<std::string>(), r.answer);
        if (j.contains("len")) {
            std::uint64_t length = 0;
            if (!ReadCount(j, "len", UINT32_MAX, length, why)) return false;
            r.dataLength = static_cast<std::uint32_t>(length);
        } else if (answered) {
            r.dataLength = static_cast<std::uint32_t>(r.answer.size());
        } else if (!r.data.empty()) {
            r.dataLength = static_cast<std::uint32_t>(r.data.size());
        } else {
            good = false;
        }
        if (!good) {
            why = "a field is not hexadecimal or out of range";
            return false;
        }
        // A replay hands the recorded answer to the caller: a read that succeeded without
        // all its bytes would leave part of the caller's buffer as it was.
        if (r.deviceToHost && r.ok && !answered) {
            why = "a successful device-to-host request without its \"answer\"";
            return false;
        }
        if (r.deviceToHost && r.ok && r.answer.size() != r.dataLength) {
            why = "\"answer\" does not hold the " + std::to_string(r.dataLength) + " bytes of \"len\"";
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

bool ParseTraceHeader(const std::string& line, int& version) {
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("trace")) return false;
    const auto v = j.find("v");
    // A number beyond int is no version either, rather than one narrowed to a known one.
    version = 0;
    if (v != j.end() && v->is_number_unsigned() && v->get<std::uint64_t>() <= INT_MAX)
        version = static_cast<int>(v->get<std::uint64_t>());
    else if (v != j.end() && v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= INT_MIN)
        version = static_cast<int>(v->get<std::int64_t>());
    return true;
}

}  // namespace tavric
