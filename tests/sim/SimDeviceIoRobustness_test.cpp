// Seeded random Control calls at the simulated devices, on good, closed, stale and
// made-up handles, with devices leaving and coming back in between. Every call is
// either refused before any device sees it or reaches exactly the handle's device;
// refused calls and other devices' requests change nothing, and the flash changes only
// in ISP mode.
#include "sim/SimDeviceIo.h"

#include <gtest/gtest.h>

#include "SeededRandom.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/DriverRequests.h"
#include "platform/Clock.h"
#include "sim/SimConstants.h"

namespace tavric::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

using Random = test::SeededRandom;

// Everything of a chip that a request could change, read without letting time act.
struct ChipState {
    // Flat copy of the register file; Snapshot puts register r of bank b at b * kRegistersPerBank
    // + r.
    Bytes registers;
    std::uint8_t bank = 0;
    bool isp = false;
    bool commandOpen = false;
    Bytes flash;
    std::uint8_t flashStatus = 0;
    Bytes eeprom;
    Bytes slave;
    // The order is fixed by the initialiser in Snapshot. A seventh counter needs both this size
    // and that list changed.
    std::array<std::uint64_t, 6> counters{};
    // Being defaulted, it compares every member, so a new field takes part at once and must also
    // be filled in Snapshot.
    bool operator==(const ChipState&) const = default;
};

// Copies the state by value, so a snapshot stays as it was while the chip goes on. The EEPROM and
// the register slave are optional: for a null pointer the field stays empty, and two snapshots of
// a chip without one still compare equal.
ChipState Snapshot(SimChip& chip) {
    ChipState s;
    s.registers.resize(kBankCount * kRegistersPerBank);
    for (unsigned b = 0; b < kBankCount; ++b)
        for (unsigned r = 0; r < kRegistersPerBank; ++r)
            s.registers[b * kRegistersPerBank + r] =
                chip.Register(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(r));
    s.bank = chip.CurrentBank();
    s.isp = chip.InIspMode();
    s.commandOpen = chip.CommandOpen();
    s.flash = chip.Flash().Memory();
    s.flashStatus = chip.Flash().StoredStatus();
    if (auto* e = chip.I2cEeprom()) s.eeprom.assign(e->Memory().begin(), e->Memory().end());
    if (auto* r = chip.I2cRegisterSlave()) s.slave.assign(r->Registers().begin(), r->Registers().end());
    const ChipCounters& c = chip.Counters();
    s.counters = {c.stalls, c.spiCommands, c.readyPolls, c.fetches, c.i2cBytes, c.mailboxCommands};
    return s;
}

// Arguments of one Control call. The size of out is the output length passed, and its bytes are
// what the host's buffer holds beforehand, so a later comparison with it shows any write.
struct Call {
    std::uint32_t code = 0;
    Bytes in;
    Bytes out;
};

// Favours the values a request is likely to need. With enter false, two of the four cases give 0;
// with it true, one of them gives 1 instead, which is why wIndex is drawn that way.
std::uint16_t RandomField(Random& rng, bool enter) {
    switch (rng.Below(4)) {
    case 0: return 0;
    case 1: return static_cast<std::uint16_t>(rng.Below(256));
    case 2: return enter ? 1 : 0;
    default: return rng.Word();
    }
}

// Requests shaped like the chip's own, with odd fields, on either path; some noise.
Call RandomCall(Random& rng) {
    // The draw below uses 8 as its bound, so that number must follow the length of this table.
    static const std::uint8_t kRequests[] = {kReqSpiCommand, kReqSpiCommandRead, kReqSpiFetch, kReqSpiReady,
                                             kReqIspEnter,   kReqIspLeave,       kReqRegWrite, kReqRegRead};
    const std::uint8_t bRequest = rng.Chance(80) ? kRequests[rng.Below(8)] : rng.Byte();
    // Reads mostly go towards the host and the rest mostly away from it, but either can be turned
    // round, so that wrong directions are tried too.
    const bool toHost = bRequest == kReqSpiFetch || bRequest == kReqSpiReady || bRequest == kReqRegRead
                            ? rng.Chance(90)
                            : rng.Chance(10);
    // The two draws are separate initialisers and so run left to right. Any change in the order of
    // draws gives another sequence for the same seed.
    std::uint16_t wValue = RandomField(rng, false), wIndex = RandomField(rng, true);
    // Lengths are often 1, otherwise 0 to 7 and now and then up to 299, which covers empty buffers
    // and sizes that do not fit in a byte.
    std::uint32_t length = rng.Chance(40) ? 1 : rng.Below(rng.Chance(90) ? 8 : 300);
    // Most register requests are brought to the plain one-byte form, with wValue 0, which the
    // register reads in SimDeviceIo_test.cpp use as well.
    if (bRequest == kReqRegRead || bRequest == kReqRegWrite) {
        if (rng.Chance(80)) wValue = 0;
        if (rng.Chance(80)) length = 1;
    }
    // Puts a guard pair into any request, not just the ISP ones. An enter request gets the enter
    // pair here; another request, the leave request included, gets either.
    if (rng.Chance(8)) {
        const bool enter = bRequest == kReqIspEnter || rng.Chance(50);
        wValue = enter ? kGuardEnterValue : kGuardLeaveValue;
        wIndex = enter ? kGuardEnterIndex : kGuardLeaveIndex;
        if (rng.Chance(80)) length = 0;
    }
    Call c;
    c.out = rng.Fill(length);
    // Of ten draws, four make a setup block, three a property request, one a support query or
    // descriptor probe, and two plain noise.
    switch (rng.Below(10)) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // The last field of the block, wLength, stays 0 because the drivers refuse a block that
        // has it set.
        const std::uint8_t type = rng.Chance(85) ? (toHost ? kTypeVendorIn : kTypeVendorOut) : rng.Byte();
        const auto block = EncodeSetupBlock({type, bRequest, wValue, wIndex, 0});
        c.in.assign(block.begin(), block.end());
        // Compares the direction bit with a coin that is mostly true. Type 0xC3 has the bit set:
        // true gives the device-to-host code, which agrees, and false the opposite one. Type 0x43
        // with true gives host-to-device, which agrees again.
        c.code = ((type & 0x80) != 0) == rng.Chance(90) ? kIoctlVendorDeviceToHost : kIoctlVendorHostToDevice;
        break;
    }
    case 4:
    case 5:
    case 6: {
        // The length inside the property request usually equals that of out; a separate draw makes
        // the two differ at times.
        const Bytes data = rng.Fill(rng.Chance(90) ? length : rng.Below(8));
        c.in = EncodeKsVendorRequest(toHost ? 0xC3 : 0x43, bRequest, wValue, wIndex, data.data(),
                                     static_cast<std::uint32_t>(data.size()));
        c.code = kIoctlKsProperty;
        break;
    }
    case 7: {
        if (rng.Chance(50)) {
            // A support query is the bare header with no output buffer, so the random out made
            // above is dropped.
            const auto header = EncodeKsPropertyHeader(kVendorPropertySet, 0, kKsPropertyTypeSetSupport);
            c.in.assign(header.begin(), header.end());
            c.out.clear();
            c.code = kIoctlKsProperty;
        } else {
            SetupPacket probe = ProbeSetupPacket();
            if (rng.Chance(50)) probe.wValue = rng.Word();
            const auto block = EncodeSetupBlock(probe);
            c.in.assign(block.begin(), block.end());
            // The probe mostly gets room for exactly one device descriptor; other sizes from 0 to
            // 39 are tried as well.
            c.out = rng.Fill(rng.Chance(70) ? kDeviceDescriptorSize : rng.Below(40));
            c.code = kIoctlVendorDeviceToHost;
        }
        break;
    }
    default:
        c.in = rng.Fill(rng.Below(64));
        c.code = rng.Chance(50) ? rng.Any() : kIoctlKsProperty;
        break;
    }
    // Spoils one byte of an otherwise shaped request. The empty check comes first because there is
    // no index to draw from an empty buffer.
    if (!c.in.empty() && rng.Chance(10)) c.in[rng.Below(static_cast<std::uint32_t>(c.in.size()))] = rng.Byte();
    return c;
}

// Entries are never removed: a device that returns gets new ones, and the old ones stay in the
// list to be tried again. A handle is good only while both flags are true.
struct HandleEntry {
    DeviceHandle handle;
    SimDeviceId device;
    bool open;     // false: closed by the host, must be refused for ever
    bool current;  // false: the device has left since; refused even when it is back
};

// The run is cut into blocks in which no device comes or goes. A snapshot opens each block, the
// calls note which devices they reached, and the end of the block compares the chips with the
// snapshot.
TEST(SimDeviceIoRobustnessTest, RandomControlsTouchOnlyTheirOwnDevice) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    SimDeviceIo io;
    // The checks after each call read the newest log entry, so logging has to be on.
    io.SetLogging(true);
    const SimUsbId identities[] = {kSimUpdateMode, kSimProduct, kSimUpdateModeAlt};
    for (const SimUsbId& id : identities) io.Plug(id);
    const std::size_t devices = io.DeviceCount();

    std::vector<HandleEntry> handles;
    // Opens the device on each class that lists it; an empty path means it is not on that class. A
    // failing ASSERT in here leaves the lambda, not the test.
    auto openAll = [&](SimDeviceId d) {
        for (const Guid* cls : {&kGuidUsbDeviceInterface, &kGuidAudioInterface}) {
            const std::string path = io.PathOn(d, *cls);
            if (path.empty()) continue;
            const DeviceHandle h = io.Open(path);
            ASSERT_NE(h, kNoHandle);
            handles.push_back({h, d, true, true});
        }
    };
    for (SimDeviceId d = 0; d < devices; ++d) openAll(d);

    Random rng(0x5EED0401);
    std::vector<ChipState> before(devices);
    // Both are kept per block. ISP mode is noted at the start and after every request that got
    // through, so a block that enters and leaves it again still counts.
    std::vector<bool> touched(devices), sawIsp(devices);
    auto startBlock = [&] {
        for (SimDeviceId d = 0; d < devices; ++d) {
            before[d] = Snapshot(io.Chip(d));
            touched[d] = false;
            sawIsp[d] = io.Chip(d).InIspMode();
        }
    };
    auto endBlock = [&] {
        for (SimDeviceId d = 0; d < devices; ++d) {
            SCOPED_TRACE("device " + std::to_string(d));
            const ChipState now = Snapshot(io.Chip(d));
            if (!touched[d]) {
                EXPECT_TRUE(now == before[d]) << "a device changed without a request";
            }
            if (!sawIsp[d]) {
                EXPECT_TRUE(now.flash == before[d].flash) << "flash changed outside ISP mode";
            }
        }
    };
    startBlock();
    int reached = 0, succeeded = 0, inIsp = 0;
    for (int iteration = 1; iteration <= 2000; ++iteration) {
        SCOPED_TRACE(iteration);
        // Now and then the world changes: a device leaves, returns or re-enumerates, or
        // the host closes a handle. That ends a block of checks.
        if (rng.Below(1000) < 15) {
            // The comparison must come before the change, since a power cycle clears registers and
            // would look like a change without a request.
            endBlock();
            const auto d = static_cast<SimDeviceId>(rng.Below(static_cast<std::uint32_t>(devices)));
            auto gone = [&] {
                for (HandleEntry& e : handles)
                    if (e.device == d && io.IsPlugged(d)) e.current = false;
            };
            switch (rng.Below(4)) {
            case 0:
                // Has to run before the unplug: it marks entries only while the device is still
                // plugged in, and afterwards it would mark none.
                gone();
                io.Unplug(d);
                break;
            case 1:
                if (!io.IsPlugged(d)) {
                    io.Replug(d);
                    openAll(d);
                }
                break;
            case 2:
                gone();
                io.Reenumerate(d, identities[rng.Below(3)]);
                openAll(d);
                break;
            default: {
                // May pick an entry that is closed already, so closing twice is tried too.
                HandleEntry& e = handles[rng.Below(static_cast<std::uint32_t>(handles.size()))];
                io.Close(e.handle);
                e.open = false;
                break;
            }
            }
            startBlock();
        }

        const Call call = RandomCall(rng);
        DeviceHandle handle;
        const HandleEntry* entry = nullptr;
        if (rng.Chance(5)) {
            handle = rng.Any();  // made up; may even be kNoHandle
        } else {
            // Mostly a handle that still works, so that requests get through.
            std::vector<const HandleEntry*> live;
            // The pointers stay valid through the iteration because handles grows only in the part
            // above, before they are taken.
            for (const HandleEntry& e : handles)
                if (e.open && e.current) live.push_back(&e);
            entry = !live.empty() && rng.Chance(85) ? live[rng.Below(static_cast<std::uint32_t>(live.size()))]
                                                    : &handles[rng.Below(static_cast<std::uint32_t>(handles.size()))];
            handle = entry->handle;
        }
        // Good means open and current, not accepted: the product's handle on the plain USB class
        // is good, yet its requests are refused.
        const bool knownGood = entry != nullptr && entry->open && entry->current;
        Bytes out = call.out;  // exact size: a write past it is caught
        const std::uint64_t requests = io.RequestCount(), rejected = io.RejectedCount();
        const std::size_t logged = io.Log().size();
        const bool ok = io.Control(handle, call.code, call.in.empty() ? nullptr : call.in.data(),
                                   static_cast<std::uint32_t>(call.in.size()), out.empty() ? nullptr : out.data(),
                                   static_cast<std::uint32_t>(out.size()));
        const bool wasRejected = io.RejectedCount() == rejected + 1;
        // A refusal gives 1 + 0 and a request carried out 0 + 1. Neither gives 0, and both give 2.
        ASSERT_EQ(wasRejected + (io.RequestCount() - requests), 1u) << "neither refused nor carried out, or both";

        DecodedRequest decoded;
        // Decodes the untouched call.out, since Control may already have written to out.
        const bool decodes = DecodeDriverRequest(
            call.code, call.in.empty() ? nullptr : call.in.data(), static_cast<std::uint32_t>(call.in.size()),
            call.out.empty() ? nullptr : call.out.data(), static_cast<std::uint32_t>(call.out.size()), decoded);
        if (decodes && !decoded.deviceToHost) {
            EXPECT_EQ(out, call.out) << "the host's own data was written";
        }
        if (wasRejected) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(out, call.out) << "a refused request wrote the host's buffer";
            EXPECT_EQ(io.Log().size(), logged);
            continue;
        }
        ++reached;
        succeeded += ok;
        EXPECT_TRUE(decodes) << "a request the drivers refuse reached a device";
        // Must stay fatal and ahead of the lines below, which use entry; for a made-up handle it
        // is null.
        ASSERT_TRUE(knownGood) << "a closed, stale or made-up handle reached a device";
        ASSERT_EQ(io.Log().size(), logged + 1);
        EXPECT_EQ(io.Log().back().device, entry->device) << "the request went to another device";
        EXPECT_EQ(io.Log().back().ok, ok);
        // Set even when ok is false, as a failed request may still have moved a counter on the
        // chip.
        touched[entry->device] = true;
        // The mode is read after the request, so the request that enters ISP mode is counted and
        // the one that leaves it is not.
        if (io.Chip(entry->device).InIspMode()) {
            sawIsp[entry->device] = true;
            ++inIsp;
        }
        // Clearing here is harmless to the size checks because logged is taken afresh in each
        // iteration.
        if (io.Log().size() > 64) io.ClearLog();
    }
    endBlock();
    // The generator must get past the drivers and through the chip, not only be refused.
    EXPECT_GT(reached, 300);
    EXPECT_GT(succeeded, 60);
    EXPECT_GT(inIsp, 20) << "the bridge requests were never tried in ISP mode";
}

}  // namespace
}  // namespace tavric::sim
