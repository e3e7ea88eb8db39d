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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "device/DriverRequests.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {
namespace {

// True when no byte of the text needs escaping or checking in JSON: printable ASCII
// other than a quote and a backslash. Eight bytes at a time: a trace is mostly such text.
bool PlainJsonText(const char* text, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time where the processor can: as signed bytes, the plain ones are
    // those above 0x1F and below 0x7F, other than a quote and a backslash.
    const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi8(x, low), _mm_cmplt_epi8(x, high));
        const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
        if (_mm_movemask_epi8(_mm_andnot_si128(escaped, inRange)) != 0xFFFF) return false;
    }
#endif
    for (; i + 8 <= size; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text + i, 8);
        const std::uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
        // Any byte below 0x20, any at or above 0x7F, any quote, any backslash (the usual
        // tests for a byte below a value and for a zero byte).
        const std::uint64_t below = (x - kOnes * 0x20) & ~x;
        const std::uint64_t above = x | (x + kOnes);
        const std::uint64_t quotes = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
        if ((below | above | quotes) & kHigh) return false;
    }
    for (; i < size; ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u >= 0x7F || u == '"' || u == '\\') return false;
    }
    return true;
}

// The traces' own JSON type: nlohmann's ordered_json under a name of this file alone,
// so that its serializer can take the fast path below without touching any other
// user of nlohmann-json.
template <typename T, typename SFINAE = void>
struct TraceJsonValues : nlohmann::adl_serializer<T, SFINAE> {};

using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                  double, std::allocator, TraceJsonValues>;

}  // namespace
}  // namespace tavric

// Nearly every byte of a trace is in strings with nothing to escape (hex digits, the
// setup text, keys). nlohmann's serializer decodes and checks such a string one byte
// at a time, which was most of the tracing's cost; here a string of printable ASCII
// without a quote or a backslash goes out in one piece, exactly as the serializer would write it,
// and any other string goes through nlohmann's own escaping unchanged.
template <>
void nlohmann::detail::serializer<tavric::Json>::dump_escaped(const string_t& s, const bool ensure_ascii) {
    if (tavric::PlainJsonText(s.data(), s.size())) {
        o->write_characters(s.data(), s.size());
        return;
    }
    std::string text;
    serializer<nlohmann::ordered_json> escaper(output_adapter<char>(text), indent_char, error_handler);
    escaper.dump(nlohmann::ordered_json(s), false, ensure_ascii, 0);
    o->write_characters(text.data() + 1, text.size() - 2);  // without the quotes dump() adds itself
}

namespace tavric {

namespace {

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
        // The driver code follows from the path and the direction once a request decodes.
        return path == o.path && (kind != "refused" || code == o.code) && kind == o.kind && deviceToHost == o.deviceToHost &&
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
        r.deviceToHost = false;
        r.requestType = r.request = 0;
        r.value = r.index = 0;
        r.length = inLength;
        if (in != nullptr) r.data.assign(in, in + inLength);
        return;
    }
    const char* kind =
        d.kind == RequestKind::VendorControl ? "vendor" : d.kind == RequestKind::DescriptorProbe ? "probe" : "support";
    if (r.kind != kind) r.kind = kind;
    r.deviceToHost = d.deviceToHost;
    r.requestType = d.bmRequestType;
    r.request = d.bRequest;
    r.value = d.wValue;
    r.index = d.wIndex;
    r.length = d.dataLength;
    if (!d.deviceToHost) r.data.assign(d.data.begin(), d.data.end());
}

namespace {

// Control records come in few shapes (which of the optional fields they carry). Each
// shape's JSON object is built once and refilled in place, so that a record costs no
// allocation: tracing stays cheap next to the request itself.
constexpr unsigned kPath = 1, kKind = 2, kRegister = 4, kSpi = 8, kAddress = 16, kData = 32, kAnswer = 64,
                   kRefused = 128, kLength = 256, kFailed = 512;

struct Shape {
    Json object;
    Json *t = nullptr, *path = nullptr, *kind = nullptr, *code = nullptr, *req = nullptr, *len = nullptr,
         *reg = nullptr, *spi = nullptr, *addr = nullptr, *data = nullptr, *ok = nullptr, *answer = nullptr;
};

// The two hex digits of every byte, so that a byte costs one copy.
struct HexPairs {
    char text[256][2];
    constexpr HexPairs() : text{} {
        for (int b = 0; b < 256; ++b) text[b][0] = kDigits[b >> 4], text[b][1] = kDigits[b & 0xF];
    }
};
constexpr HexPairs kHexPairs;

char* PutHex(char* at, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4) at[i] = kDigits[value & 0xF];
    return at + digits;
}

// "in C3 91 0000 00AE": direction, request type, request, value, index.
void SetSetup(Json* field, const TraceRecord& r) {
    char text[20];
    char* at = text;
    if (r.deviceToHost) std::memcpy(at, "in ", 3), at += 3;
    else std::memcpy(at, "out ", 4), at += 4;
    at = PutHex(at, r.requestType, 2);
    *at++ = ' ';
    at = PutHex(at, r.request, 2);
    *at++ = ' ';
    at = PutHex(at, r.value, 4);
    *at++ = ' ';
    at = PutHex(at, r.index, 4);
    field->get_ref<std::string&>().assign(text, at);
}

void SetHex(Json* field, std::uint32_t value, int digits) {
    std::string& text = field->get_ref<std::string&>();
    text.resize(static_cast<std::size_t>(digits));
    PutHex(text.data(), value, digits);
}

void SetHexBytes(Json* field, const std::vector<std::uint8_t>& bytes) {
    std::string& text = field->get_ref<std::string&>();
    text.resize(bytes.size() * 2);
    char* at = text.data();
    for (const std::uint8_t b : bytes) std::memcpy(at, kHexPairs.text[b], 2), at += 2;
}

using Serializer = nlohmann::detail::serializer<Json>;

// Where the serializer puts the lines: a plain growing buffer, cheaper per character
// than a string's own checks.
class LineSink final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit LineSink(std::vector<char>& buffer) : buffer_(buffer) {}
    void write_character(char c) override {
        if (size_ == buffer_.size()) Grow(1);
        buffer_[size_++] = c;
    }
    void write_characters(const char* s, std::size_t length) override {
        if (buffer_.size() - size_ < length) Grow(length);
        char* to = buffer_.data() + size_;
        size_ += length;
        // Most pieces are a few bytes (a key, a quote and colon, a short hex value): copied
        // here rather than by a call to memcpy of unknown length.
        if (length >= 16) {
            std::memcpy(to, s, length);
        } else if (length >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, s, 8);
            std::memcpy(&tail, s + length - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + length - 8, &tail, 8);
        } else if (length >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, s, 4);
            std::memcpy(&tail, s + length - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + length - 4, &tail, 4);
        } else {
            for (std::size_t i = 0; i < length; ++i) to[i] = s[i];
        }
    }
    std::size_t size_ = 0;

private:
    void Grow(std::size_t more) { buffer_.resize(std::max<std::size_t>(buffer_.size() * 2, size_ + more + 4096)); }
    std::vector<char>& buffer_;
};

}  // namespace

struct TraceLineWriter::Shapes {
    // One serializer for every line: building one reads the locale each time.
    // Paths come from the system: never let a stray byte stop the trace.
    explicit Shapes(std::vector<char>& buffer)
        : sink(std::make_shared<LineSink>(buffer)), serializer(sink, ' ', Json::error_handler_t::replace) {}
    void Dump(const Json& j) {
        serializer.dump(j, false, false, 0);
        sink->write_character('\n');
    }
    std::shared_ptr<LineSink> sink;
    Serializer serializer;

    std::vector<std::unique_ptr<Shape>> byMask = std::vector<std::unique_ptr<Shape>>(1024);

    Shape& For(unsigned mask) {
        std::unique_ptr<Shape>& s = byMask[mask];
        if (s) return *s;
        s = std::make_unique<Shape>();
        Json& j = s->object;
        // Keys in reading order; the pointers stay valid because nothing is added later.
        // A control line has no "op"; what is usual (a vendor request) goes unsaid.
        j["t"] = std::uint64_t{0};
        if (mask & kPath) j["path"] = "";
        if (mask & kKind) j["kind"] = "";
        if (mask & kRefused) j["code"] = "";
        else j["req"] = "";
        if (mask & kLength) j["len"] = std::uint64_t{0};
        if (mask & kRegister) j["reg"] = "";
        if (mask & kSpi) j["spi"] = "";
        if (mask & kAddress) j["addr"] = "";
        if (mask & kData) j["data"] = "";
        if (mask & kFailed) j["ok"] = false;
        if (mask & kAnswer) j["answer"] = "";
        auto field = [&j](const char* key) { return j.contains(key) ? &j[key] : nullptr; };
        s->t = field("t"), s->path = field("path"), s->kind = field("kind"), s->code = field("code");
        s->req = field("req"), s->len = field("len"), s->reg = field("reg"), s->spi = field("spi");
        s->addr = field("addr"), s->data = field("data"), s->ok = field("ok"), s->answer = field("answer");
        return *s;
    }
};

TraceLineWriter::TraceLineWriter() : shapes_(std::make_unique<Shapes>(buffer_)) {}

std::string_view TraceLineWriter::Text() const { return {buffer_.data(), shapes_->sink->size_}; }
void TraceLineWriter::Clear() { shapes_->sink->size_ = 0; }
TraceLineWriter::~TraceLineWriter() = default;

void TraceLineWriter::Append(const TraceRecord& r, bool withPath) {
    if (r.op != TraceOp::Control) {
        Json j;
        j["t"] = r.timeUs;
        j["op"] = OpName(r.op);
        if (r.op == TraceOp::List) {
            j["class"] = r.interfaceClass;
            j["ok"] = r.ok;
            j["paths"] = r.paths;
        } else {
            j["path"] = r.path;
            if (r.op == TraceOp::Open) j["ok"] = r.ok;
        }
        shapes_->Dump(j);
        return;
    }
    const bool refused = r.kind == std::string_view("refused");
    // What the request means to the chip: the register, or the SPI opcode and address.
    const bool vendor = r.kind == std::string_view("vendor");
    const bool reg = vendor && (r.request == kReqWriteRegister || r.request == kReqReadRegister);
    const bool spi = vendor && (r.request == kReqSpiCommandOut || r.request == kReqSpiCommandRead) && !r.data.empty();
    const bool addr = spi && HasAddress(r.data[0]) && r.data.size() >= 4;
    const bool answer = r.deviceToHost && r.ok;
    // A command that is only its opcode and address says it all in "spi" and "addr".
    const bool data = !r.data.empty() && !(spi && r.data.size() == (addr ? 4u : 1u));
    // The length goes without saying when the bytes sent or received are on the line.
    const bool length = r.data.empty() && !answer;
    const unsigned mask = (withPath ? kPath : 0u) | (!vendor ? kKind : 0u) | (refused ? kRefused : 0u) |
                          (reg ? kRegister : 0u) | (spi ? kSpi : 0u) | (addr ? kAddress : 0u) |
                          (data ? kData : 0u) | (answer ? kAnswer : 0u) | (length ? kLength : 0u) |
                          (!r.ok ? kFailed : 0u);
    Shape& s = shapes_->For(mask);
    *s.t = r.timeUs;
    if (withPath) s.path->get_ref<std::string&>() = r.path;
    if (!vendor) s.kind->get_ref<std::string&>() = r.kind;
    if (refused) SetHex(s.code, r.code, 6);
    else SetSetup(s.req, r);
    if (length) *s.len = std::uint64_t{r.length};
    if (reg) SetHex(s.reg, r.index, 2);
    if (spi) SetHex(s.spi, r.data[0], 2);
    if (addr) SetHex(s.addr, static_cast<std::uint32_t>(r.data[1] << 16 | r.data[2] << 8 | r.data[3]), 6);
    if (data) SetHexBytes(s.data, r.data);
    if (answer) SetHexBytes(s.answer, r.answer);
    shapes_->Dump(s.object);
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
            r.requestType = static_cast<std::uint8_t>(n);
            good = good && ParseHexNumber(setup.substr(space + 4, 2), 0xFF, n);
            r.request = static_cast<std::uint8_t>(n);
            good = good && ParseHexNumber(setup.substr(space + 7, 4), 0xFFFF, n);
            r.value = static_cast<std::uint16_t>(n);
            good = good && ParseHexNumber(setup.substr(space + 12, 4), 0xFFFF, n);
            r.index = static_cast<std::uint16_t>(n);
        }
        if (j.contains("data")) {
            good = good && ParseHexBytes(j.at("data").get<std::string>(), r.data);
        } else if (j.contains("spi")) {
            // The command was its opcode and address alone.
            std::uint32_t opcode = 0, address = 0;
            good = good && ParseHexNumber(j.at("spi").get<std::string>(), 0xFF, opcode);
            r.data.push_back(static_cast<std::uint8_t>(opcode));
            if (j.contains("addr")) {
                good = good && ParseHexNumber(j.at("addr").get<std::string>(), 0xFFFFFF, address);
                r.data.insert(r.data.end(), {static_cast<std::uint8_t>(address >> 16),
                                             static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
            }
        }
        r.ok = j.value("ok", true);
        const bool answered = j.contains("answer");
        if (answered) good = good && ParseHexBytes(j.at("answer").get<std::string>(), r.answer);
        if (j.contains("len")) {
            std::uint64_t length = 0;
            if (!ReadCount(j, "len", UINT32_MAX, length, why)) return false;
            r.length = static_cast<std::uint32_t>(length);
        } else if (answered) {
            r.length = static_cast<std::uint32_t>(r.answer.size());
        } else if (!r.data.empty()) {
            r.length = static_cast<std::uint32_t>(r.data.size());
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
        if (r.deviceToHost && r.ok && r.answer.size() != r.length) {
            why = "\"answer\" does not hold the " + std::to_string(r.length) + " bytes of \"len\"";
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
