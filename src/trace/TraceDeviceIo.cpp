#include "trace/TraceDeviceIo.h"

#include <cerrno>
#include <cstring>

#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

namespace tavric {

TraceDeviceIo::TraceDeviceIo(DeviceIo& inner, std::FILE* file) : inner_(inner), file_(file) {}

TraceDeviceIo::~TraceDeviceIo() {
    if (file_ != nullptr) std::fflush(file_);
}

void TraceDeviceIo::Write(TraceRecord& record) {
    record.timeUs = CurrentClock().NowUs();
    const std::string line = TraceLine(record);
    if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF) good_ = false;
    ++records_;
}

bool TraceDeviceIo::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) {
    const bool ok = inner_.ListInterfaces(interfaceClass, paths);
    TraceRecord r;
    r.op = TraceOp::List;
    r.interfaceClass = GuidText(interfaceClass);
    r.ok = ok;
    r.paths = paths;
    Write(r);
    return ok;
}

DeviceHandle TraceDeviceIo::Open(const std::string& path) {
    const DeviceHandle handle = inner_.Open(path);
    if (handle != kNoHandle) paths_[handle] = path;
    TraceRecord r;
    r.op = TraceOp::Open;
    r.path = path;
    r.ok = handle != kNoHandle;
    Write(r);
    return handle;
}

bool TraceDeviceIo::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                            std::uint8_t* out, std::uint32_t outLength) {
    const auto it = paths_.find(handle);
    // Decoded before the call: on the audio path the output buffer is also the answer.
    TraceRecord r = ControlRecord(it != paths_.end() ? it->second : std::string(), code, in, inLength, out, outLength);
    const bool ok = inner_.Control(handle, code, in, inLength, out, outLength);
    r.ok = ok;
    if (ok && r.deviceToHost && out != nullptr) r.answer.assign(out, out + outLength);
    Write(r);
    return ok;
}

void TraceDeviceIo::Close(DeviceHandle handle) {
    inner_.Close(handle);
    TraceRecord r;
    r.op = TraceOp::Close;
    const auto it = paths_.find(handle);
    if (it != paths_.end()) {
        r.path = it->second;
        paths_.erase(it);
    }
    Write(r);
    // A user action ends with Close: what it did is on disk even if the program dies later.
    std::fflush(file_);
}

LinkTrace::~LinkTrace() { Stop(); }

bool LinkTrace::Start(const std::string& file, const std::string& program, std::string& problem) {
    Stop();
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
        problem = "cannot write the trace file " + file + ": " + std::strerror(errno);
        return false;
    }
    static char buffer[1 << 16];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    std::fputs((TraceHeaderLine(program) + "\n").c_str(), f);
    file_ = f;
    previous_ = &Usb.Io();
    io_ = new TraceDeviceIo(*previous_, file_);
    Usb.SetDeviceIo(io_);
    return true;
}

void LinkTrace::Stop() {
    if (io_ == nullptr) return;
    Usb.SetDeviceIo(previous_);
    delete io_;
    io_ = nullptr;
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace tavric
