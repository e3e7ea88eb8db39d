#include "trace/TraceDeviceIo.h"

#include <cerrno>
#include <cstring>

#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace tavric {

TraceDeviceIo::TraceDeviceIo(DeviceIo& inner, std::FILE* file) : inner_(inner), file_(file) {}

namespace {
// Lines collect in memory and go to the file in large writes; 64 KiB rather than more
// keeps the buffer in the cache (measured: a 1 MiB buffer cost more).
constexpr std::size_t kFlushBytes = 1 << 16;
}  // namespace

TraceDeviceIo::~TraceDeviceIo() { Flush(); }

void TraceDeviceIo::Flush() {
    const std::string_view text = writer_.Text();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) good_ = false;
    writer_.Clear();
    if (std::fflush(file_) != 0) good_ = false;
}

void TraceDeviceIo::Write(TraceRecord& record, const std::string* controlPath) {
    record.timeUs = CurrentClock().NowUs();
    bool withPath = true;
    if (controlPath != nullptr) {
        // Control lines name their path only when it changes; copied only then.
        withPath = *controlPath != lastPath_;
        if (withPath) record.path = lastPath_ = *controlPath;
    } else if (record.op != TraceOp::List) {
        lastPath_ = record.path;
    }
    writer_.Append(record, withPath);
    ++records_;
    // A failure is what a support request is about: on disk at once, in case the
    // program does not get to its next write.
    if (writer_.Text().size() >= kFlushBytes || (record.op != TraceOp::Close && !record.ok)) Flush();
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
    static const std::string kUnknown;
    const auto it = paths_.find(handle);
    // Decoded before the call: on the audio path the output buffer is also the answer.
    static const std::string kNoPath;
    TraceRecord& r = control_;
    FillControlRecord(r, kNoPath, code, in, inLength, out, outLength);
    const bool ok = inner_.Control(handle, code, in, inLength, out, outLength);
    r.ok = ok;
    if (ok && r.deviceToHost && out != nullptr) r.answer.assign(out, out + outLength);
    Write(r, it != paths_.end() ? &it->second : &kUnknown);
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
    Flush();
}

bool RequestEcho::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                          std::uint8_t* out, std::uint32_t outLength) {
    static const std::string kNoPath;
    FillControlRecord(record_, kNoPath, code, in, inLength, out, outLength);
    const bool ok = inner_.Control(handle, code, in, inLength, out, outLength);
    std::string line = "request " + std::to_string(++count_) + ": " + record_.Describe() + " -> ";
    if (!ok) {
        line += "failed";
    } else if (record_.deviceToHost && out != nullptr && outLength > 0) {
        const std::uint32_t shown = outLength > 16 ? 16 : outLength;
        for (std::uint32_t i = 0; i < shown; ++i) {
            if (i > 0) line += ' ';
            AppendHex(line, out[i], 2);
        }
        if (outLength > shown) line += "...";
    } else {
        line += "ok";
    }
    sink_(line);
    return ok;
}

LinkTrace::~LinkTrace() { Stop(); }

bool LinkTrace::Start(const std::string& file, const std::string& program, std::string& problem) {
    Stop();
    std::FILE* f = OpenFile(file, "w");
    if (f == nullptr) {
        problem = "cannot write the trace file " + file + ": " + std::strerror(errno);
        return false;
    }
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
