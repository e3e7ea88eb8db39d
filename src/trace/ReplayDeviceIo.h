// A DeviceIo that answers from a recorded trace, so that a trace taken on real
// hardware becomes a regression test. Between the first ISP-mode entry and the last
// ISP-mode leave of the trace, every open, close and control request must come in
// the recorded order and be the recorded request; it gets the recorded answer. The
// first one that differs fails, and so does everything after it. Outside that stretch
// (the monitor's searches and probes, which depend on how long a user waited) the
// device is simply there: the recorded path is listed, opens and probes succeed.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "device/DeviceIo.h"
#include "trace/TraceRecord.h"

namespace tavric {

class ReplayDeviceIo final : public DeviceIo {
public:
    // False, with the reason, for a file that cannot be read, a line that is not a
    // record, or a trace without an ISP-mode entry and leave; the replay is then empty.
    bool Load(const std::string& file, std::string& problem);
    bool Load(std::istream& lines, std::string& problem);

    // The requests of the replayed stretch, each with the trace line it came from.
    struct Step {
        std::size_t line;
        TraceRecord record;
    };
    const std::vector<Step>& Steps() const { return steps_; }
    // Every step was answered and nothing differed.
    bool Complete() const { return !diverged_ && next_ == steps_.size(); }
    bool Diverged() const { return diverged_; }
    // The trace line of the step the run departed from (0 when it did not).
    std::size_t DivergedAtLine() const { return divergedLine_; }
    // "trace line 812: expected ..., the run sent ..."
    const std::string& Divergence() const { return divergence_; }
    const std::string& DevicePath() const { return path_; }

    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override;

private:
    bool InStretch() const { return started_ && next_ < steps_.size(); }
    // The next step if it is the same request; else marks the divergence.
    const TraceRecord* Take(const TraceRecord& sent);

    std::vector<Step> steps_;
    std::string path_;
    std::vector<std::uint8_t> descriptor_;  // the recorded probe's answer
    std::size_t next_ = 0;
    bool started_ = false;
    bool diverged_ = false;
    std::size_t divergedLine_ = 0;
    std::string divergence_;
};

}  // namespace tavric
