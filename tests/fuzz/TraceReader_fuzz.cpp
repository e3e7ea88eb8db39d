// The replay's trace reader on any text: no crash, no undefined behaviour, and every
// step it takes is one a replay can answer in full.
#include <sstream>

#include "FuzzInput.h"
#include "trace/ReplayDeviceIo.h"
#include "trace/TraceRecord.h"

using namespace tavric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Each line on its own, as the reader takes it.
    std::istringstream lines(text);
    std::string line, why;
    while (std::getline(lines, line)) {
        TraceRecord record;
        int version = 0;
        ParseTraceHeader(line, version);
        if (!ParseTraceLine(line, record, why)) continue;
        if (record.op == TraceOp::Control && record.deviceToHost && record.ok)
            fuzz::Expect(record.answer.size() == record.length, "a successful read carries all its bytes");
    }

    ReplayDeviceIo replay;
    std::istringstream in(text);
    std::string problem;
    if (!replay.Load(in, problem)) {
        fuzz::Expect(!problem.empty() && replay.Steps().empty(), "a refused trace says why and replays nothing");
        return 0;
    }
    fuzz::Expect(!replay.Steps().empty(), "a loaded trace has its stretch");
    return 0;
}
