// A DeviceIo in front of another that writes every call and its answer to a trace
// file, one JSON line each (trace/TraceRecord.h, trace/TraceLineWriter.h). The calls
// pass through unchanged. Lines reach the file in large writes, and at once after a
// failed call and at the end of each user action (Close).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "device/DeviceIo.h"
#include "trace/TraceLineWriter.h"
#include "trace/TraceRecord.h"

namespace tavric {

class TraceDeviceIo final : public DeviceIo {
public:
    // Writes to `file`, which the caller keeps open until this object is gone.
    TraceDeviceIo(DeviceIo& inner, std::FILE* file);
    ~TraceDeviceIo() override;
    TraceDeviceIo(const TraceDeviceIo&) = delete;
    TraceDeviceIo& operator=(const TraceDeviceIo&) = delete;

    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override;
    DeviceHandle Open(const std::string& path) override;
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override;
    // Not a request: passed through without a line.
    bool Describe(const std::string& path, DeviceIdentity& identity) override {
        return inner_.Describe(path, identity);
    }

    // False once a line could not be written (disk full): the trace is incomplete.
    bool Good() const { return good_; }
    std::uint64_t Records() const { return records_; }

    // Puts what was traced so far into the file.
    void Flush();

private:
    void Write(TraceRecord& record, const std::string* controlPath = nullptr);

    DeviceIo& inner_;
    std::FILE* file_;
    TraceLineWriter writer_;
    TraceRecord control_;   // used again for every control line
    std::string lastPath_;  // of the line before: control lines leave it out when it is theirs
    std::map<DeviceHandle, std::string> paths_;
    bool good_ = true;
    std::uint64_t records_ = 0;
};

// A DeviceIo in front of another that tells each request and its answer as one line of
// text (the command line's --verbose): "request 12: control vendor in C3 91 value 0000
// index 00AE len 1 -> 5A", "-> failed". Opens, closes and listings pass untold.
class RequestEcho final : public DeviceIo {
public:
    RequestEcho(DeviceIo& inner, std::function<void(const std::string&)> sink)
        : inner_(inner), sink_(std::move(sink)) {}
    bool ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) override {
        return inner_.ListInterfaces(interfaceClass, paths);
    }
    DeviceHandle Open(const std::string& path) override { return inner_.Open(path); }
    bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                 std::uint8_t* out, std::uint32_t outLength) override;
    void Close(DeviceHandle handle) override { inner_.Close(handle); }
    bool Describe(const std::string& path, DeviceIdentity& identity) override {
        return inner_.Describe(path, identity);
    }

private:
    DeviceIo& inner_;
    std::function<void(const std::string&)> sink_;
    TraceRecord record_;
    std::uint64_t count_ = 0;
};

// What a front end needs for --trace=FILE: opens the file, writes the header and puts
// the tracer in front of the link's current backend; undoes both when it ends.
class LinkTrace {
public:
    LinkTrace() = default;
    ~LinkTrace();
    LinkTrace(const LinkTrace&) = delete;
    LinkTrace& operator=(const LinkTrace&) = delete;

    // False, with the reason, when the file cannot be created; nothing changes then.
    bool Start(const std::string& file, const std::string& program, std::string& problem);
    void Stop();
    bool Active() const { return io_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    DeviceIo* previous_ = nullptr;
    TraceDeviceIo* io_ = nullptr;
};

}  // namespace tavric
