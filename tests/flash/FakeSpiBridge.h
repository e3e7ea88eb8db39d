// A small scripted SPI bridge and flash behind the recording fake, for exact counts
// of requests, polls and sleeps in the pass tests. It enforces nothing (the simulator
// does that); it only answers, records the SPI commands and injects faults.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "device/VeltraxUsb.h"

namespace tavric::test {

class FakeSpiBridge {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::uint32_t kSize = 0x100000;

    RecordingDeviceIo io;
    Bytes memory = Bytes(kSize, 0xFF);
    Bytes id = {0xEF, 0x40, 0x13};
    std::uint8_t status = 0x00;  // answer of a status read when not busy
    int busyReads = 0;           // status reads that answer busy first; -1: for ever
    int statusReads = 0;
    std::map<std::uint32_t, int> failingReads;    // read address -> reads whose command fails
    std::map<std::uint32_t, int> corruptedReads;  // read address -> reads answered with byte 0 flipped
    std::map<std::uint32_t, int> flakyReads;      // read address -> every other read flipped, for ever
    // read address -> bytes that the fetch of each further read there delivers while the
    // transfer still succeeds (-1: all of them); once the list is used up, all of them.
    std::map<std::uint32_t, std::deque<int>> deliveredBytes;
    bool gone = false;                       // every request fails
    std::set<std::uint32_t> failingHeaders;  // page program addresses whose header fails once
    std::vector<Bytes> commands;             // every SPI command, opcode first

    FakeSpiBridge() {
        io.AddInterface(kGuidUsbDeviceInterface, "usb#vid_2fc6&pid_6000#1");
        io.answer = [this](std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) { return Answer(code, in, inLength, out, outLength); };
    }

    // Binds the program's link to this fake and opens it.
    bool Attach() { return ConnectRecordingLink(io); }
    static void Detach() { Usb.SetDeviceIo(nullptr); }

    std::size_t Requests() const { return io.CountOf(RecordingDeviceIo::Call::Control); }
    std::size_t CountOpcode(std::uint8_t opcode) const {
        return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(),
                                                      [&](const Bytes& c) { return !c.empty() && c[0] == opcode; }));
    }
    void ClearLog() {
        io.calls.clear();
        commands.clear();
        statusReads = 0;
    }

private:
    static std::uint32_t Address(const Bytes& c) {
        return (std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3]) % kSize;
    }

    bool Answer(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                std::uint32_t outLength) {
        if (gone) return false;
        DecodedRequest r;
        if (!DecodeDriverRequest(code, in, inLength, out, outLength, r)) return false;
        switch (r.bRequest) {
        case 0x80:
            if (r.wIndex == 0 && r.data.size() == 4 && failingHeaders.erase(Address(r.data)) != 0) return false;
            pending_.insert(pending_.end(), r.data.begin(), r.data.end());
            if (r.wIndex == 1) {
                Execute(pending_);
                commands.push_back(pending_);
                pending_.clear();
            }
            return true;
        case 0x81: {
            const Bytes c = r.data;
            commands.push_back(c);
            answer_.assign(r.wValue, 0);
            delivered_ = answer_.size();
            if (c[0] == 0x9F) {
                std::copy_n(id.begin(), std::min<std::size_t>(id.size(), answer_.size()), answer_.begin());
            } else if (c[0] == 0x05) {
                ++statusReads;
                const bool busy = busyReads != 0;
                if (busyReads > 0) --busyReads;
                answer_.assign(1, busy ? static_cast<std::uint8_t>(status | 1) : status);
            } else if (c[0] == 0x03) {
                const std::uint32_t a = Address(c);
                if (failingReads[a] > 0) {
                    --failingReads[a];
                    return false;
                }
                for (std::size_t i = 0; i < answer_.size(); ++i) answer_[i] = memory[(a + i) % kSize];
                if (flakyReads.count(a) && flakyReads[a]++ % 2 == 0) answer_[0] ^= 0x01;
                if (corruptedReads[a] > 0) {
                    --corruptedReads[a];
                    answer_[0] ^= 0x01;
                }
                auto& sizes = deliveredBytes[a];
                if (!sizes.empty()) {
                    if (sizes.front() >= 0) delivered_ = std::min(delivered_, static_cast<std::size_t>(sizes.front()));
                    sizes.pop_front();
                }
            }
            return true;
        }
        case 0x82: std::copy_n(answer_.begin(), std::min<std::size_t>(delivered_, outLength), out); return true;
        case 0x83: out[0] = 1; return true;
        default: return true;
        }
    }

    void Execute(const Bytes& c) {
        switch (c[0]) {
        case 0x02:
            for (std::size_t i = 4; i < c.size(); ++i) memory[(Address(c) + i - 4) % kSize] &= c[i];
            break;
        case 0xAD:
            if (c.size() == 6) {
                aai_ = Address(c);
                memory[aai_++ % kSize] &= c[4];
                memory[aai_++ % kSize] &= c[5];
            } else {
                memory[aai_++ % kSize] &= c[1];
                memory[aai_++ % kSize] &= c[2];
            }
            break;
        case 0xC7: std::fill(memory.begin(), memory.end(), 0xFF); break;
        case 0x20: std::fill_n(memory.begin() + (Address(c) & ~0xFFFu), 0x1000, 0xFF); break;
        default: break;
        }
    }

    Bytes pending_;
    Bytes answer_;
    std::size_t delivered_ = 0;
    std::uint32_t aai_ = 0;
};

}  // namespace tavric::test
