#include "trace/ReplayDeviceIo.h"

#include <algorithm>
#include <fstream>
#include <istream>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "protocol/Registers.h"

namespace tavric {

namespace {

constexpr DeviceHandle kReplayHandle = 0x7E91;

bool IsIspRequest(const TraceRecord& r, std::uint8_t request) {
    return r.op == TraceOp::Control && r.kind == "vendor" && !r.deviceToHost && r.bRequest == request;
}

}  // namespace

bool ReplayDeviceIo::Load(const std::string& file, std::string& problem) {
    std::ifstream in(Utf8Path(file), std::ios::binary);
    if (!in) {
        problem = "cannot read the trace file " + file;
        *this = ReplayDeviceIo{};
        return false;
    }
    return Load(in, problem);
}

bool ReplayDeviceIo::Load(std::istream& lines, std::string& problem) {
    *this = ReplayDeviceIo{};
    std::vector<Step> all;
    std::string line, lastPath;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int version = 0;
        if (number == 1 && ParseTraceHeader(line, version)) {
            if (version != kTraceSchemaVersion) {
                problem = "the trace's schema version " + std::to_string(version) + " is not " +
                          std::to_string(kTraceSchemaVersion);
                return false;
            }
            continue;
        }
        if (line.empty()) continue;
        Step step{number, {}};
        std::string why;
        if (!ParseTraceLine(line, step.record, why)) {
            problem = "trace line " + std::to_string(number) + ": " + why;
            return false;
        }
        // A control line without a path has the path of the line before.
        if (step.record.op == TraceOp::Control && step.record.path.empty()) step.record.path = lastPath;
        if (step.record.op != TraceOp::List) lastPath = step.record.path;
        all.push_back(std::move(step));
    }
    const auto first =
        std::find_if(all.begin(), all.end(), [](const Step& s) { return IsIspRequest(s.record, kReqEnterIsp); });
    const auto last =
        std::find_if(all.rbegin(), all.rend(), [](const Step& s) { return IsIspRequest(s.record, kReqLeaveIsp); });
    if (first == all.end() || last == all.rend() || last.base() <= first) {
        problem = "the trace holds no ISP-mode entry followed by an ISP-mode leave";
        return false;
    }
    for (auto it = all.begin(); it != first; ++it) {
        if (it->record.op == TraceOp::Control && it->record.kind == "probe" && it->record.ok)
            descriptor_ = it->record.answer;
    }
    // Searches in the stretch are the monitor's, not the update's: not replayed.
    for (auto it = first; it != last.base(); ++it) {
        if (it->record.op != TraceOp::List) steps_.push_back(std::move(*it));
    }
    path_ = steps_.front().record.path;
    return true;
}

const TraceRecord* ReplayDeviceIo::Take(const TraceRecord& sent) {
    if (diverged_) return nullptr;
    const Step& step = steps_[next_];
    if (!step.record.SameRequest(sent)) {
        diverged_ = true;
        divergedLine_ = step.line;
        divergence_ = "trace line " + std::to_string(step.line) + ": expected " + step.record.Describe() +
                      ", the run sent " + sent.Describe();
        return nullptr;
    }
    ++next_;
    return &step.record;
}

bool ReplayDeviceIo::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    if (!path_.empty() && ToLower(path_).find(GuidText(interfaceClass)) != std::string::npos) paths.push_back(path_);
    return true;
}

DeviceHandle ReplayDeviceIo::Open(const std::string& path) {
    if (diverged_) return kNoHandle;
    if (!InStretch()) return path == path_ ? kReplayHandle : kNoHandle;
    TraceRecord sent;
    sent.op = TraceOp::Open;
    sent.path = path;
    const TraceRecord* recorded = Take(sent);
    return recorded != nullptr && recorded->ok ? kReplayHandle : kNoHandle;
}

void ReplayDeviceIo::Close(DeviceHandle handle) {
    if (diverged_ || handle != kReplayHandle || !InStretch()) return;
    TraceRecord sent;
    sent.op = TraceOp::Close;
    sent.path = path_;
    Take(sent);
}

bool ReplayDeviceIo::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                             std::uint8_t* out, std::uint32_t outLength) {
    if (diverged_ || handle != kReplayHandle) return false;
    const TraceRecord sent = ControlRecord(path_, code, in, inLength, out, outLength);
    if (!started_ && IsIspRequest(sent, kReqEnterIsp)) started_ = true;
    if (!InStretch()) {
        // Outside the stretch the device answers its probes and accepts the rest.
        if (sent.kind == "probe" && out != nullptr)
            std::copy_n(descriptor_.begin(), std::min<std::size_t>(descriptor_.size(), outLength), out);
        return sent.kind != "refused";
    }
    const TraceRecord* recorded = Take(sent);
    if (recorded == nullptr) return false;
    if (recorded->ok && recorded->deviceToHost && out != nullptr)
        std::copy_n(recorded->answer.begin(), std::min<std::size_t>(recorded->answer.size(), outLength), out);
    return recorded->ok;
}

}  // namespace tavric
