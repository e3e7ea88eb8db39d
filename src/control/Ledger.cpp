/*
 * Writes update attempts to a ledger of one JSON object per line, and reads such a ledger back
 * into attempts. An attempt is a start record and an end record that share an id: WriteStart makes
 * the id, and the caller hands it to WriteEnd. Both go through WriteLine, which appends and syncs
 * the line and remembers whether the file may end in the middle of one. ReadLedger pairs the
 * records by id and counts the lines it cannot use, so a crash costs a line and not the whole
 * ledger.
 */
#include "control/Ledger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/Paths.h"
#include "platform/Sha256.h"

namespace tavric {

namespace {

using Json = nlohmann::ordered_json;

// Padded to four upper-case digits: 0x1A2 gives "01A2".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// UTC, to the millisecond: "2026-12-31T13:59:00.123Z".
std::string UtcNow() {
    // One clock reading serves both parts; two readings could pair the milliseconds with the wrong
    // second.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

// An empty text is recorded as null, so a value that is not known does not look like a known one.
Json OrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json DeviceJson(const LedgerDevice& d) { return {{"path", d.path}, {"serial", OrNull(d.serial)}, {"kind", d.kind}}; }

Json FileJson(const LedgerFile& f) {
    return {
        {"name", f.name}, {"path", f.path}, {"bytes", f.bytes}, {"sha256", f.sha256}, {"checksum", Hex4(f.checksum)}};
}

// Gives the file's bytes to `take`, a chunk at a time; false when it cannot be opened or read.
template <typename Take>
bool ReadChunks(const std::string& utf8Path, Take take) {
    std::FILE* in = OpenFile(utf8Path, "rb");
    if (!in) return false;
    char buffer[16384];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) take(buffer, got);
    // A read of zero bytes means either the end or an error, and only the stream can tell which,
    // so it is asked before it is closed. On failure `take` may already have been given some
    // chunks.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    return !failed;
}

// The indent of -1 keeps the record compact, and JSON escapes line breaks inside strings, so a
// record always fills exactly one line.
std::string Line(const Json& record) {
    // Invalid UTF-8 in a path must not lose the record.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// What every record begins with: the format, its kind, the attempt, when, where and by what.
Json RecordJson(const char* record, const std::string& id, const std::string& time) {
    return {{"ledger", kLedgerFormat},
            {"record", record},
            {"id", id},
            {"time", time},
            {"host", HostName()},
            {"tool", std::string("tavric-flash ") + TAVRIC_VERSION_TEXT}};
}

Json StartJson(const std::string& id, const std::string& time, const LedgerStart& s) {
    Json record = RecordJson("start", id, time);
    record["command"] = s.command;
    record["device"] = DeviceJson(s.device);
    record["file"] = FileJson(s.file);
    return record;
}

Json EndJson(const std::string& id, const std::string& time, const LedgerEnd& e) {
    // Made an object at once, so that an attempt without phases records {} and not null.
    Json phases = Json::object();
    // To the microsecond: sums of binary fractions would print as 30.064999999999998.
    const auto us = [](double seconds) { return std::round(seconds * 1e6) / 1e6; };
    // A name listed twice would keep only its last time; a list built with AddPhaseSeconds has no
    // repeats.
    for (const auto& [name, seconds] : e.phases) phases[name] = us(seconds);
    Json record = RecordJson("end", id, time);
    record.update(Json{{"result", e.result},
                       {"exit_code", e.exitCode},
                       {"cause", OrNull(e.cause)},
                       {"flash", OrNull(e.flash)},
                       {"flash_text", OrNull(e.flashText)},
                       {"message", e.message},
                       {"attempts", e.attempts},
                       {"phases_s", phases},
                       {"duration_s", us(e.durationS)},
                       {"clock", e.modeledTime ? "modeled" : "real"},
                       {"device", DeviceJson(e.device)},
                       {"firmware_before", OrNull(e.firmwareBefore)},
                       {"firmware_after", OrNull(e.firmwareAfter)},
                       {"file", FileJson(e.file)}});
    return record;
}

}  // namespace

// Adds to the phase of that name or appends a new one, which keeps the order of first use: erase
// 1.5, write 2, erase 0.5 gives erase 2, write 2.
void AddPhaseSeconds(std::vector<std::pair<std::string, double>>& phases, const std::string& name, double seconds) {
    const auto it = std::find_if(phases.begin(), phases.end(), [&](const auto& p) { return p.first == name; });
    if (it == phases.end()) phases.emplace_back(name, seconds);
    else it->second += seconds;
}

bool DescribeLedgerFile(const std::string& utf8Path, std::uint16_t checksum, LedgerFile& file, std::string& problem) {
    const std::filesystem::path path = Utf8Path(utf8Path);
    std::error_code ec;
    // With an error code this call reports a failure there instead of throwing; the path is then
    // recorded as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    Sha256 sha;
    std::uint64_t bytes = 0;
    // The size is counted from the very bytes that are hashed, so the two agree even if the file
    // changes meanwhile.
    const bool read = ReadChunks(utf8Path, [&](const char* data, std::size_t length) {
        sha.Update(data, length);
        bytes += length;
    });
    if (!read) {
        problem = utf8Path + ": cannot be read";
        return false;
    }
    // Filled only after the whole file was read, so a failure leaves the caller's description as
    // it was. The checksum is the caller's and is not computed here.
    file.name = Utf8Name(path.filename());
    file.path = Utf8Name(ec ? path : absolute);
    file.bytes = bytes;
    file.sha256 = Sha256::ToHex(sha.Final());
    file.checksum = checksum;
    return true;
}

std::string LedgerStartLine(const std::string& id, const std::string& time, const LedgerStart& start) {
    return Line(StartJson(id, time, start));
}

std::string LedgerEndLine(const std::string& id, const std::string& time, const LedgerEnd& end) {
    return Line(EndJson(id, time, end));
}

bool LedgerWriter::Open(const std::string& utf8Path, std::string& problem) {
    std::string why;
    if (!file_.Open(utf8Path, why)) {
        problem = "ledger " + utf8Path + ": " + why;
        return false;
    }
    path_ = utf8Path;
    // An earlier run may have left a line without its end; the first record written here then
    // closes it.
    endLineFirst_ = file_.EndedMidLine();
    return true;
}

bool LedgerWriter::WriteLine(nlohmann::ordered_json record, std::string& problem) {
    std::string line = Line(record);
    // A torn last line (a crash or a full disk during a write) is ended first, in the
    // same write, so that this record is a line of its own.
    if (endLineFirst_) line.insert(line.begin(), '\n');
    std::string why;
    if (!file_.Append(line, why)) {
        // What did reach the file may be part of a line: end it before the next record.
        endLineFirst_ = true;
        problem = "ledger " + path_ + " " + why;
        return false;
    }
    // Cleared before the sync, because the line is complete in the file even when the sync fails.
    endLineFirst_ = false;
    if (!file_.Sync(why)) {
        problem = "ledger " + path_ + " " + why;
        return false;
    }
    return true;
}

bool LedgerWriter::WriteStart(const LedgerStart& start, std::string& id, std::string& problem) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The time is in hexadecimal, the rest in decimal: 1000000 microseconds, process 42 and count
    // 1 give "f4240-42-1".
    char text[64];
    // Unique across the processes that share a ledger: the time, the process, a count.
    std::snprintf(text, sizeof text, "%llx-%u-%u", static_cast<unsigned long long>(us), ProcessId(), ++next_);
    // Set before the write, so the caller has the id even when the record could not be written.
    id = text;
    return WriteLine(StartJson(id, UtcNow(), start), problem);
}

bool LedgerWriter::WriteEnd(const std::string& id, const LedgerEnd& end, std::string& problem) {
    return WriteLine(EndJson(id, UtcNow(), end), problem);
}

// An attempt without a usable end record counts as interrupted, which includes one that is still
// running.
std::string LedgerAttempt::Result() const {
    if (end.is_object() && end.contains("result") && end["result"].is_string()) return end["result"].get<std::string>();
    return "interrupted";
}

// Lists attempts in the order their ids first appear. A start and an end with the same id,
// followed by an unfinished line, give two records, one attempt and tornTail set.
LedgerContents ReadLedger(std::string_view text) {
    LedgerContents contents;
    // Holds positions in `attempts` and not pointers, since the vector may move its elements as it
    // grows.
    std::map<std::string, std::size_t> byId;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        if (newline == std::string_view::npos) {
            // A last line without its newline was still being written: not a record.
            contents.tornTail = true;
            break;
        }
        const std::string_view line = text.substr(at, newline - at);
        at = newline + 1;
        // Not counted as damage: the newline WriteLine puts first after a failed write leaves an
        // empty line if nothing of that write reached the file.
        if (line.empty()) continue;
        // With exceptions switched off, a line that does not parse yields a value that is no
        // object, so it falls through to the damaged count.
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        const bool isRecord = record.is_object() && record.contains("record") && record["record"].is_string() &&
                              record.contains("id") && record["id"].is_string();
        const std::string kind = isRecord ? record["record"].get<std::string>() : std::string();
        if (kind != "start" && kind != "end") {
            ++contents.damagedLines;
            continue;
        }
        ++contents.records;
        const std::string id = record["id"].get<std::string>();
        auto found = byId.find(id);
        // An end whose start was lost gets an attempt of its own, with a null start.
        if (found == byId.end()) {
            found = byId.emplace(id, contents.attempts.size()).first;
            contents.attempts.push_back({id, nullptr, nullptr});
        }
        // Taken after the push_back, which could have left an earlier reference dangling. A second
        // record of the same kind and id replaces the first.
        LedgerAttempt& attempt = contents.attempts[found->second];
        (kind == "start" ? attempt.start : attempt.end) = std::move(record);
    }
    return contents;
}

// A file that cannot be read is an error and leaves `contents` alone; an empty file is a valid
// ledger without attempts.
bool ReadLedgerFile(const std::string& utf8Path, LedgerContents& contents, std::string& problem) {
    std::string text;
    if (!ReadChunks(utf8Path, [&](const char* data, std::size_t length) { text.append(data, length); })) {
        problem = "ledger " + utf8Path + ": cannot be read";
        return false;
    }
    contents = ReadLedger(text);
    return true;
}

}  // namespace tavric
