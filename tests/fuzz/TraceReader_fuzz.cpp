// The replay's trace reader on any text: no crash, no undefined behaviour, and a trace
// it takes replays in full: each recorded request, sent again, gets its recorded
// outcome, and a read gets every byte of its recorded answer.
#include <algorithm>
#include <sstream>
#include <vector>

#include "FuzzInput.h"
#include "device/DriverRequests.h"
#include "trace/ReplayDeviceIo.h"
#include "trace/TraceRecord.h"

using namespace tavric;

namespace {

// A driver request whose decoding is `r` (the record keeps no control code: a request
// type of 0x20 is taken as the audio path's, any other as the vendor driver's); false
// for a record no request decodes to.
bool Request(const TraceRecord& r, std::uint32_t& code, std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    in.clear();
    out.clear();
    if (r.kind == "refused") {
        code = r.code;
        in = r.data;
        return r.dataLength == r.data.size();
    }
    if (r.kind == "support") {
        code = kIoctlKsProperty;
        const auto header = EncodeKsPropertyHeader(kVendorPropertySet, kVendorPropertyId, kKsPropertyTypeSetSupport);
        in.assign(header.begin(), header.end());
        return true;
    }
    if (r.dataLength > kMaxControlLength || (!r.deviceToHost && r.data.size() != r.dataLength)) return false;
    if (r.kind == "vendor" && r.bmRequestType == kKsRequestTypeByte) {
        code = kIoctlKsProperty;
        in = EncodeKsVendorRequest(r.deviceToHost ? 0x80 : 0x00, r.bRequest, r.wValue, r.wIndex,
                                   r.deviceToHost ? nullptr : r.data.data(), r.dataLength);
        out.assign(r.dataLength, 0xA5);  // the answer's room; what the caller's buffer held
        return true;
    }
    const bool probe = r.kind == "probe";
    const auto setup = EncodeSetupBlock(
        {r.bmRequestType, r.bRequest, r.wValue, r.wIndex, static_cast<std::uint16_t>(probe ? r.dataLength : 0)});
    in.assign(setup.begin(), setup.end());
    code = r.deviceToHost ? kIoctlVendorDeviceToHost : kIoctlVendorHostToDevice;
    if (r.deviceToHost) out.assign(r.dataLength, 0xA5);  // what the caller's buffer held
    else out = r.data;
    return true;
}

}  // namespace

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
            fuzz::Expect(record.answer.size() == record.dataLength, "a successful read carries all its bytes");
    }

    ReplayDeviceIo replay;
    std::istringstream in(text);
    std::string problem;
    if (!replay.Load(in, problem)) {
        fuzz::Expect(!problem.empty() && replay.Steps().empty(), "a refused trace says why and replays nothing");
        return 0;
    }
    fuzz::Expect(!replay.Steps().empty(), "a loaded trace has its stretch");

    // The run the trace recorded, sent again.
    const DeviceHandle handle = replay.Open(replay.DevicePath());
    fuzz::Expect(handle != kNoHandle, "the recorded device opens before the stretch");
    std::uint32_t code = 0;
    std::vector<std::uint8_t> request, buffer;
    for (const ReplayDeviceIo::Step& step : replay.Steps()) {
        const TraceRecord& r = step.record;
        bool ok = false;
        if (r.op == TraceOp::Open) {
            ok = replay.Open(r.path) != kNoHandle;
        } else if (r.op == TraceOp::Close) {
            replay.Close(handle);
            ok = true;
        } else {
            if (!Request(r, code, request, buffer)) return 0;
            ok = replay.Control(handle, code, request.data(), static_cast<std::uint32_t>(request.size()),
                                buffer.empty() ? nullptr : buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        }
        // A record that no request of this layout decodes to ends the run here.
        if (replay.Diverged()) return 0;
        fuzz::Expect(ok == (r.op == TraceOp::Close || r.ok), "a replayed request gets its recorded outcome");
        if (r.op == TraceOp::Control && r.deviceToHost && r.ok)
            fuzz::Expect(buffer == r.answer, "a replayed read gets every byte of its recorded answer");
    }
    fuzz::Expect(replay.Complete(), "a trace sent again in full is complete");
    return 0;
}
