// The trace's lines, byte for byte: every shape of line against the line the writer
// wrote when nlohmann-json's serializer wrote it, and the string escaping against
// nlohmann-json's dump() for every byte and pair of bytes and for random texts.
#include "trace/TraceLineWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "SeededRandom.h"

namespace tavric {
namespace {

struct Case {
    const char* what;
    TraceRecord record;
    bool withPath;
};

TraceRecord Request(bool in, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::vector<std::uint8_t> data, std::vector<std::uint8_t> answer, bool ok = true,
                    std::uint32_t length = 0) {
    TraceRecord r;
    r.op = TraceOp::Control;
    r.timeUs = 1354625;
    r.path = "\\\\?\\usb#vid_2fc6&pid_6000#5&2b6c1a3f&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    r.kind = "vendor";
    r.deviceToHost = in;
    r.bmRequestType = type;
    r.bRequest = request;
    r.wValue = value;
    r.wIndex = index;
    r.data = std::move(data);
    r.answer = std::move(answer);
    r.ok = ok;
    r.dataLength = length ? length : static_cast<std::uint32_t>(in ? r.answer.size() : r.data.size());
    return r;
}

TraceRecord Kind(TraceRecord r, const char* kind) {
    r.kind = kind;
    return r;
}

TraceRecord Call(TraceOp op, std::string path, bool ok, std::vector<std::string> paths = {}) {
    TraceRecord r;
    r.op = op;
    r.timeUs = 42;
    r.path = std::move(path);
    r.ok = ok;
    if (op == TraceOp::List) {
        r.path.clear();
        r.interfaceClass = "a5dcbf10-6530-11d2-901f-00c04fb951ed";
        r.paths = std::move(paths);
    }
    return r;
}

TraceRecord Refused(std::uint32_t code, std::vector<std::uint8_t> data) {
    TraceRecord r;
    r.op = TraceOp::Control;
    r.timeUs = 7;
    r.path = "p";
    r.kind = "refused";
    r.code = code;
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.data = std::move(data);
    return r;
}

std::vector<Case> Cases() {
    std::vector<Case> c = {
        {"register write", Request(false, 0x43, 0x90, 0, 0x40, {0x5A}, {}), true},
        {"register write, path of the line before", Request(false, 0x43, 0x90, 0, 0x40, {0x5A}, {}), false},
        {"register read", Request(true, 0xC3, 0x91, 0, 0xAE, {}, {0x01}), false},
        {"register index above a byte", Request(true, 0xC3, 0x91, 0, 0x12AE, {}, {0x01}), false},
        {"failed read", Request(true, 0xC3, 0x91, 0, 0xAE, {}, {}, false, 1), false},
        {"no data at all", Request(false, 0x43, 0x84, 0x5A3C, 0xC3A5, {}, {}), false},
        {"SPI read command", Request(false, 0x43, 0x81, 0x40, 1, {0x03, 0x01, 0x23, 0x40}, {}), false},
        {"SPI opcode alone", Request(false, 0x43, 0x80, 0, 1, {0x06}, {}), false},
        {"SPI opcode and a byte", Request(false, 0x43, 0x80, 0, 1, {0x01, 0x00}, {}), false},
        {"SPI address opcode, short", Request(false, 0x43, 0x80, 0, 1, {0x02, 0x00, 0x01}, {}), false},
        {"SPI program with data", Request(false, 0x43, 0x80, 0, 0, {0x02, 0x00, 0x01, 0x00, 0xDE, 0xAD}, {}), false},
        {"SPI four bytes, no address", Request(false, 0x43, 0x80, 0, 0, {0x9F, 0x00, 0x01, 0x00}, {}), false},
        {"failed program address", Request(false, 0x43, 0x80, 0, 0, {0x02, 0x00, 0x01, 0x00}, {}, false), false},
        {"fetch", Request(true, 0xC3, 0x82, 0, 0, {}, std::vector<std::uint8_t>(64, 0xA5)), false},
        {"read of no bytes", Request(true, 0xC3, 0x82, 0, 0, {}, {}), false},
        {"failed write", Request(false, 0x43, 0x90, 0, 0x40, {0x5A}, {}, false), false},
        {"probe", Kind(Request(true, 0x80, 0x06, 0x0100, 1, {}, std::vector<std::uint8_t>(18, 0x12)), "probe"), true},
        {"support", Kind(Request(false, 0x21, 0x01, 0x0100, 0, {0x00, 0x10}, {}), "support"), false},
        {"support of a register request", Kind(Request(false, 0x43, 0x90, 0, 0x40, {0x5A}, {}), "support"), false},
        {"refused", Refused(0x22242E, {1, 2, 3}), true},
        {"refused, nothing sent", Refused(0x000001, {}), false},
        {"open", Call(TraceOp::Open, "a", true), true},
        {"failed open", Call(TraceOp::Open, "a", false), true},
        {"close", Call(TraceOp::Close, "a", true), true},
        {"close of no path", Call(TraceOp::Close, "", true), true},
        {"list", Call(TraceOp::List, "", true, {"a", "b\\c"}), true},
        {"empty list", Call(TraceOp::List, "", false), true},
        {"texts to escape", Call(TraceOp::Open, "q\"b\\s/\x01\x1f\x7f\b\t\n\f\r\xc3\xa9\xff\xe2\x82", true), true},
    };
    TraceRecord late = Request(false, 0x43, 0x84, 0, 0, {}, {}, true, 0xFFFFFFFF);
    late.timeUs = 0xFFFFFFFFFFFFFFFF;
    c.push_back({"largest numbers", late, false});
    TraceRecord odd = Kind(Request(true, 0xC3, 0x91, 0, 0xAE, {}, {0x01}), "\x02\"");
    odd.path = "\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80";
    c.push_back({"path and kind to escape", odd, true});
    return c;
}

// Pinned: what the lines were when nlohmann-json's serializer wrote them (one per case above).
const char* const kPinned[] = {
    R"({"t":1354625,"path":"\\\\?\\usb#vid_2fc6&pid_6000#5&2b6c1a3f&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}","req":"out 43 90 0000 0040","reg":"40","data":"5A"})",
    R"({"t":1354625,"req":"out 43 90 0000 0040","reg":"40","data":"5A"})",
    R"({"t":1354625,"req":"in C3 91 0000 00AE","reg":"AE","answer":"01"})",
    R"({"t":1354625,"req":"in C3 91 0000 12AE","reg":"AE","answer":"01"})",
    R"({"t":1354625,"req":"in C3 91 0000 00AE","len":1,"reg":"AE","ok":false})",
    R"({"t":1354625,"req":"out 43 84 5A3C C3A5","len":0})",
    R"({"t":1354625,"req":"out 43 81 0040 0001","spi":"03","addr":"012340"})",
    R"({"t":1354625,"req":"out 43 80 0000 0001","spi":"06"})",
    R"({"t":1354625,"req":"out 43 80 0000 0001","spi":"01","data":"0100"})",
    R"({"t":1354625,"req":"out 43 80 0000 0001","spi":"02","data":"020001"})",
    R"({"t":1354625,"req":"out 43 80 0000 0000","spi":"02","addr":"000100","data":"02000100DEAD"})",
    R"({"t":1354625,"req":"out 43 80 0000 0000","spi":"9F","data":"9F000100"})",
    R"({"t":1354625,"req":"out 43 80 0000 0000","spi":"02","addr":"000100","ok":false})",
    R"({"t":1354625,"req":"in C3 82 0000 0000","answer":"A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5"})",
    R"({"t":1354625,"req":"in C3 82 0000 0000","answer":""})",
    R"({"t":1354625,"req":"out 43 90 0000 0040","reg":"40","data":"5A","ok":false})",
    R"({"t":1354625,"path":"\\\\?\\usb#vid_2fc6&pid_6000#5&2b6c1a3f&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}","kind":"probe","req":"in 80 06 0100 0001","answer":"121212121212121212121212121212121212"})",
    R"({"t":1354625,"kind":"support","req":"out 21 01 0100 0000","data":"0010"})",
    R"({"t":1354625,"kind":"support","req":"out 43 90 0000 0040","data":"5A"})",
    R"({"t":7,"path":"p","kind":"refused","code":"22242E","data":"010203","ok":false})",
    R"({"t":7,"kind":"refused","code":"000001","len":0,"ok":false})",
    R"({"t":42,"op":"open","path":"a","ok":true})",
    R"({"t":42,"op":"open","path":"a","ok":false})",
    R"({"t":42,"op":"close","path":"a"})",
    R"({"t":42,"op":"close","path":""})",
    R"({"t":42,"op":"list","class":"a5dcbf10-6530-11d2-901f-00c04fb951ed","ok":true,"paths":["a","b\\c"]})",
    R"({"t":42,"op":"list","class":"a5dcbf10-6530-11d2-901f-00c04fb951ed","ok":false,"paths":[]})",
    "{\"t\":42,\"op\":\"open\",\"path\":\"q\\\"b\\\\s/\\u0001\\u001f\x7F\\b\\t\\n\\f\\r\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\":true}",
    R"({"t":18446744073709551615,"req":"out 43 84 0000 0000","len":4294967295})",
    "{\"t\":1354625,\"path\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"kind\":\"\\u0002\\\"\",\"req\":\"in C3 91 0000 00AE\",\"answer\":\"01\"}",
};

TEST(TraceLineWriter, EveryShapeOfLineIsWrittenAsPinned) {
    const std::vector<Case> cases = Cases();
    ASSERT_EQ(cases.size(), std::size(kPinned));
    TraceLineWriter all;
    std::string expectedAll;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TraceLineWriter writer;
        writer.Append(cases[i].record, cases[i].withPath);
        EXPECT_EQ(writer.Text(), std::string(kPinned[i]) + "\n") << cases[i].what;
        all.Append(cases[i].record, cases[i].withPath);
        expectedAll += std::string(kPinned[i]) + "\n";
    }
    // Lines after lines in one writer, and after a Clear only what came after it.
    EXPECT_EQ(all.Text(), expectedAll);
    all.Clear();
    all.Append(cases[0].record, cases[0].withPath);
    EXPECT_EQ(all.Text(), std::string(kPinned[0]) + "\n");
}

// A code wider than the driver codes' six digits keeps all of its digits, and a replay
// compares it as it was.
TEST(TraceLineWriter, ARefusedCodeKeepsAllItsDigits) {
    const TraceRecord r = Refused(0x12345678, {1});
    const std::string line = TraceLine(r);
    EXPECT_NE(line.find(R"("code":"12345678")"), std::string::npos) << line;
    TraceRecord back;
    std::string why;
    ASSERT_TRUE(ParseTraceLine(line, back, why)) << why;
    EXPECT_EQ(back.code, 0x12345678u);
    EXPECT_TRUE(back.SameRequest(r));
}

std::string NlohmannString(const std::string& text) {
    return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string OurString(const std::string& text) {
    std::string out = "x";  // appends to what is there
    AppendJsonString(out, text);
    return out.substr(1);
}

TEST(TraceLineWriter, StringsAreEscapedAsNlohmannDumpsThemForEveryByteAndPair) {
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(OurString(one), NlohmannString(one)) << a;
        for (int b = 0; b < 256; ++b) {
            const std::string two = one + static_cast<char>(b);
            ASSERT_EQ(OurString(two), NlohmannString(two)) << a << " " << b;
        }
    }
    // Three bytes from each lead byte, the next two at the edges of the ranges that
    // decide whether a sequence goes on.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
    for (int lead = 0xC0; lead < 0x100; ++lead) {
        for (const unsigned char b : edges) {
            for (const unsigned char c : edges) {
                const std::string three = {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)};
                ASSERT_EQ(OurString(three), NlohmannString(three)) << lead << " " << int{b} << " " << int{c};
            }
        }
    }
}

TEST(TraceLineWriter, RandomTextsAreEscapedAsNlohmannDumpsThem) {
    // Pieces that matter to the escaping: plain text, what is escaped, whole UTF-8
    // sequences of each length, sequences cut short, overlong forms, surrogates and
    // code points past U+10FFFF.
    // A row for each kind of piece.
    // clang-format off
    const std::vector<std::string> pieces = {
        "a", "usb#vid_2fc6&pid_6000", " ", "~", "/", "\"", "\\", "\x7F", std::string(1, '\0'), "\n", "\x1F",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD",
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF", "\xFF", "\xFE", "\xC0\xAF", "\xC1\xBF",
        "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\x9F\xBF", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
    };
    // clang-format on
    test::SeededRandom random(23);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::uint32_t count = random.Below(12);
        for (std::uint32_t k = 0; k < count; ++k) {
            if (random.Chance(20)) text += random.Char();
            else text += pieces[random.Below(static_cast<std::uint32_t>(pieces.size()))];
        }
        ASSERT_EQ(OurString(text), NlohmannString(text)) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tavric
