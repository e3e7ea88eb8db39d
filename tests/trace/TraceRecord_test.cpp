// Every shape of control line reads back as the record it was written from, whatever
// the compact form left out.
#include "trace/TraceRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "trace/TraceLineWriter.h"

namespace tavric {
namespace {

TraceRecord Control(bool in, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::vector<std::uint8_t> data, std::vector<std::uint8_t> answer, bool ok,
                    std::uint32_t length = 0) {
    TraceRecord r;
    r.op = TraceOp::Control;
    r.timeUs = 123456789;
    r.path = "\\\\?\\usb#vid_2fc6&pid_6000#1.2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    r.code = in ? 0x22242E : 0x222429;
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

TEST(TraceRecord, EveryControlShapeReadsBack) {
    std::vector<TraceRecord> cases = {
        Control(false, 0x43, 0x90, 0, 0x40, {0x5A}, {}, true),                    // register write
        Control(true, 0xC3, 0x91, 0, 0xAE, {}, {0x01}, true),                     // register read
        Control(true, 0xC3, 0x91, 0, 0xAE, {}, {}, false, 1),                     // failed read
        Control(false, 0x43, 0x84, 0x5A3C, 0xC3A5, {}, {}, true),                 // no data at all
        Control(false, 0x43, 0x81, 0x40, 1, {0x03, 0x01, 0x23, 0x40}, {}, true),  // SPI read command
        Control(false, 0x43, 0x80, 0, 1, {0x06}, {}, true),                       // SPI opcode alone
        Control(false, 0x43, 0x80, 0, 1, {0x01, 0x00}, {}, true),                 // opcode and a byte
        Control(false, 0x43, 0x80, 0, 0, {0x02, 0x00, 0x01, 0x00}, {}, false),    // failed program address
        Control(true, 0xC3, 0x82, 0, 0, {}, std::vector<std::uint8_t>(64, 0xA5), true),
        Control(true, 0xC3, 0x82, 0, 0, {}, {}, true),  // a read of no bytes
    };
    TraceRecord probe = Control(true, 0x80, 0x06, 0x0100, 1, {}, std::vector<std::uint8_t>(18, 0x12), true);
    probe.kind = "probe";
    cases.push_back(probe);
    TraceRecord refused;
    refused.op = TraceOp::Control;
    refused.path = "p";
    refused.kind = "refused";
    refused.code = 0x123456;
    refused.data = {1, 2, 3};
    refused.dataLength = 3;
    cases.push_back(refused);

    for (const TraceRecord& r : cases) {
        for (bool withPath : {true, false}) {
            TraceLineWriter writer;
            writer.Append(r, withPath);
            std::string line(writer.Text());
            ASSERT_EQ(line.back(), '\n');
            line.pop_back();
            // What nlohmann-json itself writes for the same object.
            EXPECT_EQ(nlohmann::ordered_json::parse(line).dump(), line);
            TraceRecord back;
            std::string why;
            ASSERT_TRUE(ParseTraceLine(line, back, why)) << line << ": " << why;
            if (!withPath) back.path = r.path;  // a reader takes it from the line before
            EXPECT_TRUE(back.SameRequest(r)) << line;
            EXPECT_EQ(back.dataLength, r.dataLength) << line;
            EXPECT_EQ(back.ok, r.ok) << line;
            EXPECT_EQ(back.answer, r.ok ? r.answer : std::vector<std::uint8_t>{}) << line;
            EXPECT_EQ(back.timeUs, r.timeUs) << line;
        }
    }
}

TEST(TraceRecord, OtherCallsReadBack) {
    TraceRecord list;
    list.op = TraceOp::List;
    list.interfaceClass = "50894fa4-9206-4a91-8728-cf6f268f271d";
    list.ok = true;
    list.paths = {"a", "b"};
    TraceRecord open;
    open.op = TraceOp::Open;
    open.path = "a";
    open.ok = false;
    for (const TraceRecord& r : {list, open}) {
        TraceRecord back;
        std::string why;
        ASSERT_TRUE(ParseTraceLine(TraceLine(r), back, why)) << why;
        EXPECT_TRUE(back.SameRequest(r));
        EXPECT_EQ(back.ok, r.ok);
        EXPECT_EQ(back.paths, r.paths);
    }
}

// Texts from the system (paths) go into the trace as nlohmann-json writes them, byte for
// byte, whichever byte needs escaping and wherever it stands in the text.
TEST(TraceRecord, TextsAreWrittenAsNlohmannWritesThem) {
    const std::vector<std::string> odd = {
        "\"",   "\\",       std::string(1, '\0'), "\x1f", "\n", "\x7f", "\x80", "\xc3\xa9",
        "\xff", "\xe2\x82", "\xf0\x9f\x98\x80"};
    const std::vector<std::string> plain = {" ", "~", "!", "#", "[", "]", "a5dcbf10-6530-11d2-901f-00c04fb951ed"};
    std::vector<std::string> texts = {"", "x", "\\\\?\\usb#vid_2fc6&pid_6000#5&2b6c1a3f&0&1#{guid}"};
    for (const std::string& p : plain) texts.push_back(p + p + p + p + p + p + p + p + p);
    for (const std::string& o : odd) {
        for (std::size_t at = 0; at <= 17; ++at) texts.push_back(std::string(at, 'A') + o + std::string(17 - at, 'b'));
    }
    texts.push_back(std::string(600, 'F') + "\"" + std::string(600, '\xff'));
    for (const std::string& text : texts) {
        TraceRecord open;
        open.op = TraceOp::Open;
        open.timeUs = 42;
        open.path = text;
        open.ok = true;
        nlohmann::ordered_json j;
        j["t"] = 42;
        j["op"] = "open";
        j["path"] = text;
        j["ok"] = true;
        EXPECT_EQ(TraceLine(open), j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << text;
        // And reads back, unless it was not UTF-8 (its bad bytes were replaced, U+FFFD).
        const std::string line = TraceLine(open);
        TraceRecord back;
        std::string why;
        ASSERT_TRUE(ParseTraceLine(line, back, why)) << why;
        if (line.find("\xef\xbf\xbd") == std::string::npos) {
            EXPECT_EQ(back.path, text);
        }
    }
}

TEST(TraceRecord, AHeaderNamesTheSchemaVersion) {
    int version = 0;
    EXPECT_TRUE(ParseTraceHeader(TraceHeaderLine("tavric-update 1.0.0"), version));
    EXPECT_EQ(version, kTraceSchemaVersion);
    EXPECT_FALSE(ParseTraceHeader("{\"t\":0,\"op\":\"close\",\"path\":\"x\"}", version));
}

}  // namespace
}  // namespace tavric
