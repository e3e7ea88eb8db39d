// Writes the JSON lines of a request trace (trace/TraceRecord.h describes them). The
// lines are few fixed shapes of hex texts and numbers, so they are written as text
// here; the texts that come from the system (device paths, the kind) are escaped
// exactly as nlohmann-json's dump() escapes them, so a line is byte for byte what
// dump() writes for the same object.
#pragma once

#include <string>
#include <string_view>

#include "trace/TraceRecord.h"

namespace tavric {

// Collects the lines of records, each with its line end, in a text that the caller
// takes away (a file) now and then. A control record may leave out its path when it is
// the path of the line before; a reader takes it from there.
class TraceLineWriter {
public:
    void Append(const TraceRecord& record, bool withPath);
    std::string_view Text() const { return text_; }
    // Keeps the text's room, so that lines after it cost no allocation.
    void Clear() { text_.clear(); }

private:
    void AppendControl(const TraceRecord& record, bool withPath);
    std::string text_;
};

// A JSON string of `text` (quotes included) as nlohmann-json's dump() writes it with
// UTF-8 kept and bad UTF-8 replaced: `"`, `\` and control characters escaped (\b \t \n
// \f \r, the others as \u00XX with lower-case digits), every other valid UTF-8
// sequence as it is, and each longest start of a sequence that does not finish, and
// each byte that starts none, as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace tavric
