#include "trace/TraceLineWriter.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/Text.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {
namespace {

// The two hex digits of every byte, so that a byte costs one copy.
struct HexPairs {
    char text[256][2];
    constexpr HexPairs() : text{} {
        for (int b = 0; b < 256; ++b) text[b][0] = kHexDigitsUpper[b >> 4], text[b][1] = kHexDigitsUpper[b & 0xF];
    }
};
constexpr HexPairs kHexPairs;

void PutHexBytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* to = out.data() + at;
    for (const std::uint8_t b : bytes) *to++ = kHexPairs.text[b][0], *to++ = kHexPairs.text[b][1];
}

void PutNumber(std::string& out, std::uint64_t value) {
    char text[20];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// `,"key":` before every field but the first ("t"); the keys are the schema's own and
// need no escaping.
void PutKey(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

void PutHexField(std::string& out, std::string_view key, std::uint32_t value, int digits) {
    PutKey(out, key);
    out += '"';
    AppendHex(out, value, digits);
    out += '"';
}

void PutBytesField(std::string& out, std::string_view key, const std::vector<std::uint8_t>& bytes) {
    PutKey(out, key);
    out += '"';
    PutHexBytes(out, bytes);
    out += '"';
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

// How many bytes of a well-formed UTF-8 sequence start at text[at] (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past U+10FFFF),
// up to where it breaks off or the text ends; 0 for a byte that starts no sequence.
// `complete` tells whether all of its bytes are there.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, bool& complete) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) more = 1;
    else if (lead == 0xE0) more = 2, low = 0xA0;
    else if (lead == 0xED) more = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) more = 2;
    else if (lead == 0xF0) more = 3, low = 0x90;
    else if (lead == 0xF4) more = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) more = 3;
    else return complete = false, 0;
    std::size_t size = 1;
    for (int k = 0; k < more; ++k, ++size, low = 0x80, high = 0xBF) {
        if (at + size >= text.size()) return complete = false, size;
        const auto next = static_cast<unsigned char>(text[at + size]);
        if (next < low || next > high) return complete = false, size;
    }
    complete = true;
    return size;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text needs nothing: printable ASCII other than a quote and a backslash.
        const std::size_t plain = i;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++i;
        }
        out.append(text.data() + plain, i - plain);
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default:
                out += "\\u00";
                out += kHexDigitsLower[c >> 4];
                out += kHexDigitsLower[c & 0xF];
                continue;
            }
        }
        bool complete = false;
        const std::size_t size = Utf8Sequence(text, i, complete);
        if (complete) {
            out.append(text.data() + i, size);
            i += size;
        } else {
            // The byte that broke the sequence off is read again as the start of the next.
            out += "\xEF\xBF\xBD";
            i += size == 0 ? 1 : size;
        }
    }
    out += '"';
}

void TraceLineWriter::Append(const TraceRecord& r, bool withPath) {
    if (r.op == TraceOp::Control) {
        AppendControl(r, withPath);
        return;
    }
    std::string& out = text_;
    out += "{\"t\":";
    PutNumber(out, r.timeUs);
    out += ",\"op\":\"";
    out += OpName(r.op);
    out += '"';
    if (r.op == TraceOp::List) {
        PutKey(out, "class");
        AppendJsonString(out, r.interfaceClass);
        out += r.ok ? ",\"ok\":true" : ",\"ok\":false";
        PutKey(out, "paths");
        out += '[';
        for (std::size_t i = 0; i < r.paths.size(); ++i) {
            if (i != 0) out += ',';
            AppendJsonString(out, r.paths[i]);
        }
        out += ']';
    } else {
        PutKey(out, "path");
        AppendJsonString(out, r.path);
        if (r.op == TraceOp::Open) out += r.ok ? ",\"ok\":true" : ",\"ok\":false";
    }
    out += "}\n";
}

// Keys in reading order. A control line has no "op", and what is usual goes unsaid
// (trace/TraceRecord.h lists what).
void TraceLineWriter::AppendControl(const TraceRecord& r, bool withPath) {
    const bool refused = r.kind == "refused";
    // What the request means to the chip: the register, or the SPI opcode and address.
    const bool vendor = r.kind == "vendor";
    const bool reg = vendor && (r.bRequest == kReqWriteRegister || r.bRequest == kReqReadRegister);
    const bool spi = vendor && (r.bRequest == kReqSpiCommandOut || r.bRequest == kReqSpiCommandRead) && !r.data.empty();
    const bool addr = spi && HasAddress(r.data[0]) && r.data.size() >= 4;
    const bool answer = r.deviceToHost && r.ok;
    // A command that is only its opcode and address says it all in "spi" and "addr".
    const bool data = !r.data.empty() && !(spi && r.data.size() == (addr ? 4u : 1u));
    // The length goes without saying when the bytes sent or received are on the line.
    const bool length = r.data.empty() && !answer;

    std::string& out = text_;
    out += "{\"t\":";
    PutNumber(out, r.timeUs);
    if (withPath) {
        PutKey(out, "path");
        AppendJsonString(out, r.path);
    }
    if (!vendor) {
        PutKey(out, "kind");
        AppendJsonString(out, r.kind);
    }
    if (refused) {
        // Six digits as the driver codes have; a longer code keeps all of its digits.
        PutHexField(out, "code", r.code, r.code > 0xFFFFFF ? 8 : 6);
    } else {
        // "in C3 91 0000 00AE": direction, request type, request, value, index.
        out += ",\"req\":\"";
        out += r.deviceToHost ? "in " : "out ";
        AppendHex(out, r.bmRequestType, 2);
        out += ' ';
        AppendHex(out, r.bRequest, 2);
        out += ' ';
        AppendHex(out, r.wValue, 4);
        out += ' ';
        AppendHex(out, r.wIndex, 4);
        out += '"';
    }
    if (length) {
        PutKey(out, "len");
        PutNumber(out, r.dataLength);
    }
    if (reg) PutHexField(out, "reg", r.wIndex, 2);
    if (spi) PutHexField(out, "spi", r.data[0], 2);
    if (addr) PutHexField(out, "addr", static_cast<std::uint32_t>(r.data[1] << 16 | r.data[2] << 8 | r.data[3]), 6);
    if (data) PutBytesField(out, "data", r.data);
    if (!r.ok) out += ",\"ok\":false";
    if (answer) PutBytesField(out, "answer", r.answer);
    out += "}\n";
}

}  // namespace tavric
