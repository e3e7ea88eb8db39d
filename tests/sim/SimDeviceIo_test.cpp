/*
 * Checks the simulated devices from two sides: raw Control calls on SimDeviceIo, and the Usb link
 * with the register and SPI helpers on top of it. SimHarness plugs in a device and points the
 * shared Usb object at it, so tests that change the path or match text must do so before they
 * connect again. After a device has left, Usb keeps a dead handle until Open is called anew. The
 * later tests work on SimDeviceIo alone with several devices, to show that identity, faults and
 * schedules belong to one device each.
 */
#include "sim/SimDeviceIo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "SimHarness.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "protocol/Registers.h"

namespace tavric::sim {
namespace {

using test::SimHarness;

// The search heeds upper and lower case, which the identity table below depends on.
bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(SimDeviceIoTest, PresentsEachIdentityOnItsClasses) {
    struct Case {
        SimUsbId id;
        const char* text;
        bool onAudioClass;
    };
    // The fourth row has the same ids as the third but sets the last flag, and its path is
    // expected with the ids in upper case. Only the product is on the audio class, and it is on
    // the USB class as well.
    const Case cases[] = {
        {kSimProduct, "vid_2fc6&pid_f0f5", true},
        {kSimUpdateMode, "vid_2fc6&pid_6000", false},
        {kSimUpdateModeAlt, "vid_0ea0&pid_6000", false},
        {{0x0EA0, 0x6000, SimDriver::Vendor, true}, "VID_0EA0&PID_6000", false},
    };
    for (const Case& c : cases) {
        SimDeviceIo io;
        io.Plug(c.id);
        std::vector<std::string> usb, audio;
        ASSERT_TRUE(io.ListInterfaces(kGuidUsbDeviceInterface, usb));
        ASSERT_TRUE(io.ListInterfaces(kGuidAudioInterface, audio));
        ASSERT_EQ(usb.size(), 1u) << c.text;
        EXPECT_TRUE(Contains(usb[0], c.text)) << usb[0];
        EXPECT_TRUE(Contains(usb[0], "{a5dcbf10-6530-11d2-901f-00c04fb951ed}")) << usb[0];
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // test for the prefix.
        EXPECT_EQ(usb[0].rfind("\\\\?\\usb#", 0), 0u) << usb[0];
        ASSERT_EQ(audio.size(), c.onAudioClass ? 1u : 0u) << c.text;
        if (c.onAudioClass) {
            EXPECT_TRUE(Contains(audio[0], "{50894fa4-9206-4a91-8728-cf6f268f271d}")) << audio[0];
        }
    }
}

TEST(SimDeviceIoTest, ProbeAnswersOnBothPaths) {
    for (const SimUsbId& id : {kSimProduct, kSimUpdateMode, kSimUpdateModeAlt}) {
        // With false as the last argument the harness connects but opens nothing, so the log holds
        // just the probe.
        SimHarness sim(id, DefaultFlashPart(), false);
        EXPECT_TRUE(sim.connected);
        EXPECT_TRUE(Usb.IsFound());
        ASSERT_EQ(sim.io.Log().size(), 1u);
        // The audio driver is probed with a support query, which has no descriptor to look at; the
        // vendor driver returns the device descriptor.
        EXPECT_EQ(sim.io.Log()[0].kind,
                  id.driver == SimDriver::Audio ? RequestKind::SetSupport : RequestKind::DescriptorProbe);
        if (id.driver == SimDriver::Vendor) {
            const auto& d = sim.io.Log()[0].data;
            ASSERT_EQ(d.size(), 18u);
            // The ids are stored low byte first: C6 2F at offsets 8 and 9 gives 0xC6 | 0x2F00 =
            // 0x2FC6. The shift binds tighter than the or.
            EXPECT_EQ(d[8] | d[9] << 8, id.vid);
            EXPECT_EQ(d[10] | d[11] << 8, id.pid);
        }
        EXPECT_EQ(sim.io.OpenHandleCount(), 0u);  // the probe closed its own handle
    }
}

TEST(SimDeviceIoTest, TheProductsPlainUsbEntryHasNoVendorDriver) {
    SimHarness sim(kSimProduct, DefaultFlashPart(), false);
    // The harness has set Usb up for the audio class. Switching the path and the text makes it
    // match the same device's entry on the USB class.
    Usb.SetAudioPath(false);
    Usb.SetMatchText("vid_2fc6&pid_f0f5");
    // The harness's own connect left the found flag set. Without this the check after Connect
    // would prove nothing.
    Usb.ClearFound();
    EXPECT_FALSE(Usb.Connect());  // matched, but the probe is refused
    EXPECT_TRUE(Usb.IsFound());
    // Opening needs just a matching path, so it works even though the probe failed; it is the
    // request that gets refused.
    ASSERT_TRUE(Usb.Open());
    std::uint8_t v = 0;
    EXPECT_FALSE(ReadReg(0xAE, v));
}

// Sends requests that are each wrong in one respect, then the same buffers correctly at the end,
// so a refusal cannot come from a bad buffer.
TEST(SimDeviceIoTest, DriversRejectMalformedRequests) {
    SimHarness sim(kSimUpdateMode);
    SimDeviceIo& io = sim.io;
    // A raw handle beside the one Usb holds, so that calls can be made which the link would never
    // build.
    const DeviceHandle h = io.Open(io.PathOn(sim.device, kGuidUsbDeviceInterface));
    const SimDeviceId product = io.Plug(kSimProduct);
    const DeviceHandle ha = io.Open(io.PathOn(product, kGuidAudioInterface));
    ASSERT_NE(h, kNoHandle);
    ASSERT_NE(ha, kNoHandle);
    const auto setup = EncodeSetupBlock({0xC3, 0x91, 0, 0xAE, 0});
    // The same register read with wLength 1 instead of 0, the one difference that makes the
    // drivers refuse it.
    const auto setupLen = EncodeSetupBlock({0xC3, 0x91, 0, 0xAE, 1});
    // The data pointer may be null because a read has nothing to send; the 1 is the number of
    // bytes wanted, which the output length must match.
    const auto ks = EncodeKsVendorRequest(0xC3, 0x91, 0, 0xAE, nullptr, 1);
    std::uint8_t byte = 0;
    struct Case {
        const char* what;
        DeviceHandle handle;
        std::uint32_t code;
        const std::uint8_t* in;
        std::uint32_t inLength;
        std::uint8_t* out;
        std::uint32_t outLength;
    };
    const Case cases[] = {
        {"unknown control code", h, 0x222430, setup.data(), 24, &byte, 1},
        {"short setup block", h, kIoctlVendorDeviceToHost, setup.data(), 23, &byte, 1},
        {"wLength set", h, kIoctlVendorDeviceToHost, setupLen.data(), 24, &byte, 1},
        {"direction and code differ", h, kIoctlVendorHostToDevice, setup.data(), 24, &byte, 1},
        {"property buffer one byte short", ha, kIoctlKsProperty, ks.data(), static_cast<std::uint32_t>(ks.size() - 1),
         &byte, 1},
        {"output length differs", ha, kIoctlKsProperty, ks.data(), static_cast<std::uint32_t>(ks.size()), &byte, 0},
        {"property request on the vendor driver", h, kIoctlKsProperty, ks.data(), static_cast<std::uint32_t>(ks.size()),
         &byte, 1},
        {"vendor request on the audio driver", ha, kIoctlVendorDeviceToHost, setup.data(), 24, &byte, 1},
        {"handle never opened", 0x7777, kIoctlVendorDeviceToHost, setup.data(), 24, &byte, 1},
    };
    for (const Case& c : cases) {
        const auto before = io.RejectedCount();
        EXPECT_FALSE(io.Control(c.handle, c.code, c.in, c.inLength, c.out, c.outLength)) << c.what;
        EXPECT_EQ(io.RejectedCount(), before + 1) << c.what;
    }
    // That probe is the harness's own. The product was plugged in directly and never probed, and
    // opening a handle is not a request.
    EXPECT_EQ(io.RequestCount(), 1u);  // only the probe reached a chip
    EXPECT_TRUE(io.Control(h, kIoctlVendorDeviceToHost, setup.data(), 24, &byte, 1));
    EXPECT_TRUE(io.Control(ha, kIoctlKsProperty, ks.data(), static_cast<std::uint32_t>(ks.size()), &byte, 1));
}

// The parameter chooses the driver: false runs a test on the vendor driver's device, true on the
// product's audio path.
class SimPathTest : public ::testing::TestWithParam<bool> {
protected:
    // Built anew for each test, so the shared Usb object is set up again and no log or fault plan
    // carries over.
    SimHarness sim{GetParam() ? kSimProduct : kSimUpdateMode};
};

TEST_P(SimPathTest, LogsDecodedRequestsAndChargesBusTime) {
    ASSERT_TRUE(sim.opened);
    // Drops the entries but not the numbering. The probe was request 1, the write below is 2 and
    // the read 3, hence the #3 in the text expected further down.
    sim.io.ClearLog();
    const auto t0 = sim.clock.NowUs();
    EXPECT_TRUE(WriteReg(0x93, 0x5A));
    std::uint8_t v = 0;
    EXPECT_TRUE(ReadReg(0x93, v));
    EXPECT_EQ(v, 0x5A);
    // Two requests at 125 us each. The time is put on the clock directly, which is why no sleep is
    // counted.
    EXPECT_EQ(sim.clock.NowUs() - t0, 250u);
    EXPECT_EQ(sim.clock.sleepCalls(), 0u);
    ASSERT_EQ(sim.io.Log().size(), 2u);
    const LoggedRequest& w = sim.io.Log()[0];
    const LoggedRequest& r = sim.io.Log()[1];
    EXPECT_EQ(w.path, GetParam() ? RequestPath::Audio : RequestPath::VendorDriver);
    // The audio path logs 0x20 whichever way the data goes; the vendor driver logs the real type,
    // 0x43 for the write and C3 for the read.
    EXPECT_EQ(w.bmRequestType, GetParam() ? 0x20 : 0x43);
    EXPECT_EQ(w.bRequest, 0x90);
    EXPECT_EQ(w.wIndex, 0x93);
    EXPECT_EQ(w.data, std::vector<std::uint8_t>{0x5A});
    EXPECT_TRUE(r.deviceToHost);
    EXPECT_EQ(r.data, std::vector<std::uint8_t>{0x5A});
    EXPECT_EQ(ToString(r), std::string(GetParam() ? "#3 audio 20" : "#3 vendor C3") + " 91 v=0000 i=0093 n=1 [5A] ok");

    sim.io.SetLatencyProfile(LatencyProfile::FullSpeed);
    // With logging off the request is still counted and still costs time, now 1000 us for one
    // read, but the log stays at two entries.
    sim.io.SetLogging(false);
    const auto count = sim.io.RequestCount();
    const auto t1 = sim.clock.NowUs();
    EXPECT_TRUE(ReadReg(0x93, v));
    EXPECT_EQ(sim.clock.NowUs() - t1, 1000u);
    EXPECT_EQ(sim.io.RequestCount(), count + 1);
    EXPECT_EQ(sim.io.Log().size(), 2u);
}

TEST_P(SimPathTest, UnplugInMidSequenceFailsEveryLaterRequest) {
    FaultPlan plan;
    // Counted from the moment the plan is set. If the probe counted too, the second write would
    // already be the third request and fail.
    plan.unplugAtRequest = 3;
    sim.io.SetFaultPlan(plan);
    // A braced list is evaluated left to right, so the writes go out in this order and the third
    // is the one struck.
    const bool results[] = {WriteReg(0x93, 1), WriteReg(0x94, 2), WriteReg(0x95, 3), WriteReg(0x96, 4)};
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_FALSE(results[3]);
    EXPECT_FALSE(sim.io.IsPlugged(sim.device));
    EXPECT_FALSE(Usb.Rescan());
    EXPECT_FALSE(Usb.Open());

    // Back in: a fresh open works, the power cycle cleared the registers.
    sim.io.Replug(sim.device);
    EXPECT_TRUE(Usb.Rescan());
    ASSERT_TRUE(Usb.Open());
    // Starts at a value the register cannot hold here, so the 0 below must have come from the
    // device and not from this variable.
    std::uint8_t v = 0xEE;
    EXPECT_TRUE(ReadReg(0x93, v));
    EXPECT_EQ(v, 0);
}

TEST_P(SimPathTest, AHandleFromBeforeAnUnplugStaysDead) {
    sim.io.Unplug(sim.device);
    sim.io.Replug(sim.device);
    std::uint8_t v = 0;
    EXPECT_FALSE(ReadReg(0xAE, v));  // Usb still holds the old handle
    EXPECT_EQ(sim.io.LastRejection(), "device gone");
    // Open replaces the dead handle; the same read then works with no new probe.
    ASSERT_TRUE(Usb.Open());
    EXPECT_TRUE(ReadReg(0xAE, v));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SimPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Audio" : "Vendor"; });

// The same simulated device changes its identity: it leaves the audio class and comes back on the
// USB class with the vendor driver, keeping its flash.
TEST(SimDeviceIoTest, ProductReenumeratesAsTheUpdateModeDevice) {
    SimHarness sim(kSimProduct);
    sim.flash().Preset(0x100, {0x12, 0x34});
    sim.io.Reenumerate(sim.device, kSimUpdateMode);
    std::uint8_t v = 0;
    EXPECT_FALSE(ReadReg(0xAE, v));
    // Usb still looks on the audio class, so it finds nothing until the path and text are changed
    // below.
    EXPECT_FALSE(Usb.Rescan());  // no longer on the audio class

    Usb.SetAudioPath(false);
    Usb.SetMatchText("vid_2fc6&pid_6000");
    EXPECT_TRUE(Usb.Connect());
    ASSERT_TRUE(Usb.Open());
    EXPECT_TRUE(ReadReg(0xAE, v));
    // Preset put 0x12 at 0x100 and 0x34 at 0x101. Finding the second byte shows that the flash
    // outlived the change, unlike registers in a power cycle.
    EXPECT_EQ(sim.flash().Memory()[0x101], 0x34);
}

TEST(SimDeviceIoTest, UnlistableClassReportsFailure) {
    SimDeviceIo io;
    io.Plug(kSimUpdateMode);
    io.SetClassUnavailable(kGuidUsbDeviceInterface, true);
    // The leftover entry proves that a failed listing empties the vector and does not leave old
    // paths for the caller to use.
    std::vector<std::string> paths{"stale"};
    EXPECT_FALSE(io.ListInterfaces(kGuidUsbDeviceInterface, paths));
    EXPECT_TRUE(paths.empty());
}

TEST(SimDeviceIoTest, SeededFailuresAreReproducible) {
    auto pattern = [](std::uint64_t seed) {
        // A fresh harness for each run leaves the seed as the sole difference. The plan is set
        // after connecting, so the probe cannot be struck.
        SimHarness sim(kSimUpdateMode);
        FaultPlan plan;
        plan.seed = seed;
        plan.failFraction = 0.3;
        sim.io.SetFaultPlan(plan);
        std::vector<bool> ok;
        for (int i = 0; i < 200; ++i) ok.push_back(WriteReg(0x93, static_cast<std::uint8_t>(i)));
        return ok;
    };
    const auto a = pattern(42);
    EXPECT_EQ(a, pattern(42));
    EXPECT_NE(a, pattern(43));
    const auto failures = std::count(a.begin(), a.end(), false);
    // 200 writes at a fraction of 0.3 give about 60 failures; the limits lie 30 to either side,
    // wide enough for any reasonable generator.
    EXPECT_GT(failures, 30);
    EXPECT_LT(failures, 90);
}

// The whole update as the tool sends it, request for request, must pass on every part
// with no command refused: a strict simulator that rejects correct traffic would
// mislead every test above it.
class ToolSequence {
public:
    // First of three steps of an SPI read: the command goes out with the number of bytes wanted in
    // wValue, Ready is polled, then ReadData fetches them.
    static bool CommandForRead(std::uint8_t opcode, std::uint8_t count) {
        return Usb.VendorRequest(0x43, 0x81, count, 1, &opcode, 1);
    }
    static bool Ready() { return SimHarness::SpiReady(); }
    static bool ReadData(std::uint8_t count, std::uint8_t* buffer) {
        return Usb.VendorRequest(0xC3, 0x82, 0, 0, buffer, count);
    }
    static bool Command(std::vector<std::uint8_t> bytes) { return SimHarness::SpiOut(std::move(bytes)); }
    static bool ReadId(std::uint8_t* id) {
        CommandForRead(0x9F, 3);
        // No sleep between polls: each request moves the clock by its own bus time.
        for (int i = 0; i < 100; ++i)
            if (Ready()) return ReadData(3, id);
        return false;
    }
    static std::uint8_t ReadStatus() {
        // Stays 0xFF when the chip never gets ready. Bit 0 is set in that value, so BusyPoll takes
        // it as busy and tries again.
        std::uint8_t s = 0xFF;
        CommandForRead(0x05, 1);
        for (int i = 0; i < 10; ++i)
            if (Ready()) {
                ReadData(1, &s);
                break;
            }
        return s;
    }
    // Bit 0 of the status is the busy bit. The longest wait is rounds times ms plus bus time: 1000
    // rounds of 10 ms make about 10 s, on the virtual clock.
    static bool BusyPoll(int rounds, std::uint32_t ms) {
        for (int i = 0; i < rounds; ++i) {
            if (!(ReadStatus() & 1)) return true;
            Sleep(ms);
        }
        return false;
    }
    static bool Read(std::uint32_t a, std::uint8_t n, std::uint8_t* buffer) {
        // The address follows the opcode high byte first: 0x1040 is sent as 03 00 10 40.
        std::uint8_t cmd[4] = {0x03, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                               static_cast<std::uint8_t>(a)};
        if (!Usb.VendorRequest(0x43, 0x81, n, 1, cmd, 4)) return false;
        for (int i = 0; i < 100; ++i) {
            if (Ready()) return ReadData(n, buffer);
            Sleep(1);
        }
        return false;
    }
    // Programs from address 0 in the order identify, unprotect, erase, write, verify, protect. The
    // image size must be a multiple of both the block size and 64, because blocks and verify reads
    // are taken whole without a check against the end.
    static bool Update(const std::vector<std::uint8_t>& image) {
        SetIspMode(true);
        std::uint8_t id[3] = {};
        if (!ReadId(id)) return false;
        // The id picks the write size: C2 22 is written 32 bytes at a time, all others 256.
        const std::uint32_t block = (id[0] == 0xC2 && id[1] == 0x22) ? 32 : 256;
        const bool aai = id[0] == 0xBF;
        // 0x06 enables writing. It is needed before each status write, erase and page program,
        // since the flash drops the enable when such a command completes.
        Command({0x06});
        Command({0x01, 0x00});
        BusyPoll(1000, 10);
        Command({0x06});
        Command({0xC7});
        Sleep(10);
        if (!BusyPoll(1000, 10)) return false;
        const auto end = static_cast<std::uint32_t>(image.size());
        // An erased flash reads 0xFF everywhere, so a block of nothing but 0xFF is already right
        // and can be skipped.
        auto blank = [&](std::uint32_t a) {
            for (std::uint32_t i = a; i < a + block; ++i)
                if (image[i] != 0xFF) return false;
            return true;
        };
        if (aai && !BusyPoll(101, 1)) return false;
        for (std::uint32_t a = 0; a < end; a += block) {
            if (aai) {
                Command({0x06});
                if (blank(a)) continue;
                // The first command gives the address and two bytes; those after it give just two
                // bytes, and the flash counts the address up itself. A block of 256 takes 1 + 127
                // commands.
                Command({0xAD, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                         static_cast<std::uint8_t>(a), image[a], image[a + 1]});
                for (std::uint32_t i = 2; i < block; i += 2) Command({0xAD, image[a + i], image[a + i + 1]});
                // Ends the run of two-byte writes. Until then the flash expects more data, not a
                // new address.
                Command({0x04});
            } else {
                if (blank(a)) continue;
                // The block before may still be in progress, and the flash takes no new write
                // while it is busy.
                if (!BusyPoll(101, 1)) return false;
                Command({0x06});
                // The false keeps the command open, so the data sent next belongs to the same page
                // program. Closing it here would leave a program command without data.
                SimHarness::SpiOut({0x02, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                                    static_cast<std::uint8_t>(a)},
                                   false);
                SimHarness::SpiOut(std::vector<std::uint8_t>(image.begin() + a, image.begin() + a + block));
                for (int i = 0; i < 10; ++i) {
                    Sleep(1);
                    if (Ready()) break;
                }
            }
        }
        // Reads the whole image back, skipped blocks included: 0x2000 bytes take 128 reads of 64.
        for (std::uint32_t a = 0; a < end; a += 64) {
            std::uint8_t buffer[64] = {};
            if (!Read(a, 64, buffer)) return false;
            if (!std::equal(buffer, buffer + 64, image.begin() + a)) return false;
        }
        Command({0x06});
        // Sets the protection again, after the last write and with an enable of its own. The value
        // depends on the family, and the test checks the resulting bits against the part's own
        // mask.
        Command({0x01, static_cast<std::uint8_t>(aai ? 0x7F : 0xFF)});
        BusyPoll(1000, 10);
        SetIspMode(false);
        return true;
    }
};

TEST(SimDeviceIoTest, TheToolsUpdateSequencePassesOnEveryPartAndPath) {
    std::vector<std::uint8_t> image(0x2000);
    Rng rng(5);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng.Next());
    // Leaves 0x400 to 0x5FF blank, which is two blocks of 256 or sixteen of 32, so the skipping is
    // exercised on every part.
    std::fill(image.begin() + 0x400, image.begin() + 0x600, std::uint8_t{0xFF});
    for (const FlashPart& part : FlashParts()) {
        for (const SimUsbId& id : {kSimUpdateMode, kSimProduct}) {
            SimHarness sim(id, part);
            // A byte beyond the image. It must read 0xFF afterwards, which shows that the whole
            // chip was erased and not just the range written.
            sim.flash().Preset(0x3000, {0x00});
            ASSERT_TRUE(ToolSequence::Update(image)) << part.name;
            const auto& m = sim.flash().Memory();
            EXPECT_TRUE(std::equal(image.begin(), image.end(), m.begin())) << part.name;
            EXPECT_EQ(m[0x3000], 0xFF) << part.name;
            // A right image is not enough: a command the flash ignored or a request the chip
            // stalled would mean that the simulator is stricter than the sequence allows.
            EXPECT_EQ(sim.flash().Counters().ignored, 0u) << part.name << ": " << sim.flash().LastIgnored();
            EXPECT_EQ(sim.chip().Counters().stalls, 0u) << part.name << ": " << sim.chip().LastStall();
            EXPECT_EQ(sim.flash().StoredStatus() & part.protectBits, part.protectBits) << part.name;
            EXPECT_FALSE(sim.chip().InIspMode());
        }
    }
}

}  // namespace
}  // namespace tavric::sim

namespace tavric::sim {
namespace {

// A register read of one device, on its own handle, as the link would send it.
bool ReadRegisterOf(SimDeviceIo& io, SimDeviceId device) {
    // Picks the class by driver, because the product can be opened on the USB class too but
    // refuses requests there. Each call that gets a handle sends one request, which the fault
    // tests below rely on when they count.
    const bool audio = io.UsbId(device).driver == SimDriver::Audio;
    const DeviceHandle h = io.Open(io.PathOn(device, audio ? kGuidAudioInterface : kGuidUsbDeviceInterface));
    if (h == kNoHandle) return false;
    std::uint8_t byte = 0;
    bool ok = false;
    if (audio) {
        const auto ks = EncodeKsVendorRequest(0xC3, 0x91, 0, 0xAE, nullptr, 1);
        ok = io.Control(h, kIoctlKsProperty, ks.data(), static_cast<std::uint32_t>(ks.size()), &byte, 1);
    } else {
        const auto setup = EncodeSetupBlock({0xC3, 0x91, 0, 0xAE, 0});
        ok = io.Control(h, kIoctlVendorDeviceToHost, setup.data(), 24, &byte, 1);
    }
    io.Close(h);
    return ok;
}

// Ports follow the order of plugging, 1-1 and then 1-2. The product gives the same identity
// through both of its classes, and an empty serial is a valid answer, not a failure.
TEST(SimDeviceIdentity, EachDeviceHasItsPortAndSerialOnEveryPathAndKeepsThemWhenItReenumerates) {
    SimDeviceIo io;
    const SimDeviceId product = io.Plug(kSimProduct);
    const SimDeviceId chip = io.Plug(kSimUpdateMode);
    io.SetSerial(chip, "");
    DeviceIdentity identity;
    for (const Guid* cls : {&kGuidUsbDeviceInterface, &kGuidAudioInterface}) {
        ASSERT_TRUE(io.Describe(io.PathOn(product, *cls), identity));
        EXPECT_EQ(identity, (DeviceIdentity{"1-1", "SIM0001"}));
    }
    ASSERT_TRUE(io.Describe(io.PathOn(chip, kGuidUsbDeviceInterface), identity));
    EXPECT_EQ(identity, (DeviceIdentity{"1-2", ""}));
    // Describing a device sends it nothing, so it can neither use up a fault plan nor show in the
    // log.
    EXPECT_EQ(io.RequestCount(), 0u);

    io.SetSerial(product, "TV-77");
    io.SetPort(product, "3-1.4");
    io.Reenumerate(product, kSimUpdateMode);
    ASSERT_TRUE(io.Describe(io.PathOn(product, kGuidUsbDeviceInterface), identity));
    EXPECT_EQ(identity, (DeviceIdentity{"3-1.4", "TV-77"}));

    // Taken while the device is still plugged in, to have a path that was once valid.
    const std::string path = io.PathOn(product, kGuidUsbDeviceInterface);
    io.Unplug(product);
    EXPECT_FALSE(io.Describe(path, identity));
    // A failed call clears the result, so the identity found before cannot be mistaken for an
    // answer.
    EXPECT_EQ(identity, DeviceIdentity{});
    EXPECT_FALSE(io.Describe("\\\\?\\usb#vid_2fc6&pid_6000#nothing#{x}", identity));
}

TEST(SimDeviceFaults, APlanOfADevicesOwnStrikesOnlyItAndCountsOnlyItsRequests) {
    SimDeviceIo io;
    const SimDeviceId a = io.Plug(kSimUpdateMode);
    const SimDeviceId b = io.Plug(kSimProduct);
    FaultPlan plan;
    plan.faults.push_back(*ParseFault("fail@3"));
    // This overload takes a device and so gives the plan to b alone, with b's own request count.
    io.SetFaultPlan(b, plan);
    // The other device's traffic does not move b's request numbers.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ReadRegisterOf(io, a));
    EXPECT_TRUE(ReadRegisterOf(io, b));
    EXPECT_TRUE(ReadRegisterOf(io, b));
    EXPECT_FALSE(ReadRegisterOf(io, b));  // b's third request
    // The fault strikes once: request 4 goes through again.
    EXPECT_TRUE(ReadRegisterOf(io, b));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ReadRegisterOf(io, a));
    EXPECT_EQ(io.Struck(b, FaultKind::Fail), 1u);
    EXPECT_EQ(io.Struck(a, FaultKind::Fail), 0u);

    // An unplug aimed at a leaves b plugged in.
    FaultPlan unplug;
    unplug.faults.push_back(*ParseFault("unplug@2"));
    // Device a has had ten requests by now, yet unplug@2 strikes the second from here, so the
    // count starts when the plan is set.
    io.SetFaultPlan(a, unplug);
    EXPECT_TRUE(ReadRegisterOf(io, a));
    EXPECT_FALSE(ReadRegisterOf(io, a));
    EXPECT_FALSE(io.IsPlugged(a));
    EXPECT_TRUE(io.IsPlugged(b));
    EXPECT_TRUE(ReadRegisterOf(io, b));
}

TEST(SimDeviceSchedule, DevicesLeaveAndComeBackAsTheClockPassesTheirMoments) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    SimDeviceIo io;
    const SimDeviceId a = io.Plug(kSimUpdateMode);
    const SimDeviceId b = io.Plug(kSimUpdateMode);
    io.Unplug(b);
    clock.AdvanceUs(5'000'000);  // the schedule counts from when it is set
    // The entries are not in order of time: the one at 1 s stands second, but must act first.
    io.SetPlugSchedule({{2'000'000, SimPlugAction::Unplug, a},
                        {1'000'000, SimPlugAction::Plug, b},
                        {3'000'000, SimPlugAction::Replug, b}});
    auto listed = [&] {
        std::vector<std::string> paths;
        io.ListInterfaces(kGuidUsbDeviceInterface, paths);
        return paths.size();
    };
    EXPECT_EQ(listed(), 1u);
    // One microsecond short of the first moment, so b must still be out; the next single step
    // brings it in.
    clock.AdvanceUs(999'999);
    EXPECT_EQ(listed(), 1u);
    EXPECT_FALSE(io.IsPlugged(b));
    clock.AdvanceUs(1);
    EXPECT_EQ(listed(), 2u);
    // At 2 s a leaves. The one path still listed is b's.
    clock.AdvanceUs(1'000'000);
    EXPECT_EQ(listed(), 1u);
    EXPECT_FALSE(io.IsPlugged(a));

    // A handle opened before the replug fails after it, as after a real one.
    const DeviceHandle h = io.Open(io.PathOn(b, kGuidUsbDeviceInterface));
    ASSERT_NE(h, kNoHandle);
    // Reaches 3 s, when b is unplugged and plugged in again at one moment. It is present before
    // and after, and the dead handle is what gives the replug away.
    clock.AdvanceUs(1'000'000);
    const auto setup = EncodeSetupBlock({0xC3, 0x91, 0, 0xAE, 0});
    std::uint8_t byte = 0;
    EXPECT_FALSE(io.Control(h, kIoctlVendorDeviceToHost, setup.data(), 24, &byte, 1));
    EXPECT_TRUE(io.IsPlugged(b));
    EXPECT_TRUE(ReadRegisterOf(io, b));
}

}  // namespace
}  // namespace tavric::sim
