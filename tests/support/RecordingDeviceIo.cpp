/*
 * Answers the link's device calls from scripted members and logs each call to `calls`, refused
 * ones included, in the order they came. The handle set ties the calls together: Open adds a
 * handle, Control fails for one that is not in the set, and Close removes it. DecodedControls and
 * CountOf read the log afterwards.
 */
#include "RecordingDeviceIo.h"

#include <algorithm>
#include <cstdio>

namespace tavric::test {

std::string RecordingDeviceIo::ClassKey(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X", static_cast<unsigned>(g.data1), g.data2, g.data3);
    return text;
}

bool RecordingDeviceIo::ListInterfaces(const Guid& cls, std::vector<std::string>& paths) {
    Call c{};
    c.kind = Call::List;
    c.path = ClassKey(cls);
    paths.clear();
    // A class without an entry still lists successfully, with no paths; failure needs an entry in
    // unlistableClasses.
    c.result = !unlistableClasses.count(ClassKey(cls));
    if (c.result) {
        auto it = interfaces.find(ClassKey(cls));
        if (it != interfaces.end()) paths = it->second;
    }
    calls.push_back(c);
    return c.result;
}

DeviceHandle RecordingDeviceIo::Open(const std::string& path) {
    Call c{};
    c.kind = Call::Open;
    c.path = path;
    if (!unopenablePaths.count(path)) {
        c.handle = next_++;
        openHandles.insert(c.handle);
    }
    c.result = c.handle != kNoHandle;
    calls.push_back(c);
    return c.handle;
}

bool RecordingDeviceIo::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                                std::uint8_t* out, std::uint32_t outLength) {
    Call c{};
    c.kind = Call::Control;
    c.handle = handle;
    c.code = code;
    if (in) c.in.assign(in, in + inLength);
    c.outIsNull = out == nullptr;
    c.outLength = outLength;
    // Copied before the answer is written, since a reply overwrites this buffer.
    if (out) c.outBefore.assign(out, out + outLength);
    bool ok = openHandles.count(handle) != 0;
    if (ok) {
        if (answer) {
            ok = answer(code, in, inLength, out, outLength);
        } else {
            ok = controlResult;
            // Byte 20 is the low byte of the KS property's flags, after a 16-byte GUID and a
            // 4-byte id.
            const bool toHost = code == kIoctlVendorDeviceToHost ||
                                (code == kIoctlKsProperty && inLength > 20 && in[20] == kKsPropertyTypeGet);
            if (ok && toHost && out && !replies.empty()) {
                const auto& r = replies.front();
                // A short reply leaves the rest of `out` untouched and a long one is cut: 4 bytes
                // into a 2-byte buffer lose the last 2.
                std::copy_n(r.begin(), std::min<std::size_t>(r.size(), outLength), out);
                replies.pop_front();
            }
        }
    }
    c.result = ok;
    calls.push_back(c);
    return ok;
}

void RecordingDeviceIo::Close(DeviceHandle handle) {
    Call c{};
    c.kind = Call::Close;
    c.handle = handle;
    openHandles.erase(handle);
    calls.push_back(c);
}

std::vector<DecodedRequest> RecordingDeviceIo::DecodedControls() const {
    std::vector<DecodedRequest> out;
    for (const Call& c : calls) {
        if (c.kind != Call::Control) continue;
        DecodedRequest r;
        // An entry is added whatever the decoder makes of the call, so entry n is the nth Control
        // call.
        DecodeDriverRequest(c.code, c.in.data(), static_cast<std::uint32_t>(c.in.size()),
                            c.outIsNull ? nullptr : c.outBefore.data(), c.outLength, r);
        out.push_back(r);
    }
    return out;
}

std::size_t RecordingDeviceIo::CountOf(Call::Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == kind; }));
}

}  // namespace tavric::test
