// Several simulated devices from the start options: their serials, flash parts, faults
// aimed at one of them, and the plug schedule.
#include "control/SimulatedProduct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/StartOptions.h"
#include "device/DriverRequests.h"
#include "device/VeltraxUsb.h"
#include "platform/Clock.h"

#ifdef TAVRIC_HAVE_SIM
#include "sim/SimDeviceIo.h"
#endif

namespace tavric {
namespace {

using Kind = SimulatedDevice;

// An item reads KIND, then optionally *COUNT, :SERIAL and /PART, and commas join items. A device
// without a serial of its own gets SIM and its place in the whole list, not a running count of
// made-up serials: in "2FC6:A-1,product/C22213,0ea0:" the second device is SIM0002 although no
// SIM0001 exists. A colon with nothing after it is different from no colon: it gives a device with
// an empty serial.
TEST(SimulatedDevices, ListsOfDevicesAndWhatEachCarries) {
    struct Case {
        const char* text;
        std::vector<SimulatedUnit> units;
    };
    // The kind is read in either letter case, but serial and part are kept as typed, so bf258d
    // stays lower case. With a count, the part goes to each copy: "2fc6*2/C22013" gives two
    // devices that both carry C22013.
    const Case cases[] = {
        {"product", {{Kind::Product, "SIM0001", ""}}},
        {"product*3", {{Kind::Product, "SIM0001", ""}, {Kind::Product, "SIM0002", ""}, {Kind::Product, "SIM0003", ""}}},
        {"2FC6:A-1,product/C22213,0ea0:",
         {{Kind::Update2fc6, "A-1", ""}, {Kind::Product, "SIM0002", "C22213"}, {Kind::Update0ea0, "", ""}}},
        {"product:X.9/bf258d", {{Kind::Product, "X.9", "bf258d"}}},
        {"2fc6*2/C22013", {{Kind::Update2fc6, "SIM0001", "C22013"}, {Kind::Update2fc6, "SIM0002", "C22013"}}},
    };
    for (const Case& c : cases) {
        std::vector<SimulatedUnit> units;
        std::string problem;
        EXPECT_TRUE(ParseSimulatedDevices(c.text, units, problem)) << c.text << ": " << problem;
        EXPECT_EQ(units, c.units) << c.text;
    }
}

// The whole message is compared, so a change of wording must be made here too. Where one item is
// at fault the message quotes that item first; the total over 64 belongs to no single item and is
// reported without a quote.
TEST(SimulatedDevices, BadListsSayWhatIsWrong) {
    struct Case {
        const char* text;
        const char* problem;
    };
    // An empty text counts as one empty item, and a trailing comma adds an empty second one, so
    // both give the same message. The long serial has 33 characters, one above the limit. In the
    // last case 40 and 25 are each within 1 to 64, but their sum is 65.
    const Case cases[] = {
        {"", "'': unknown device ''; use product, 2fc6 or 0ea0"},
        {"product,", "'': unknown device ''; use product, 2fc6 or 0ea0"},
        {"none", "'none': unknown device 'none'; use product, 2fc6 or 0ea0"},
        {"dac", "'dac': unknown device 'dac'; use product, 2fc6 or 0ea0"},
        {"product*0", "'product*0': the count after * must be a whole number from 1 to 64"},
        {"product*65", "'product*65': the count after * must be a whole number from 1 to 64"},
        {"product*x", "'product*x': the count after * must be a whole number from 1 to 64"},
        {"product*2:AB", "'product*2:AB': a serial names one device; give KIND:SERIAL for each"},
        {"product/XYZ", "'product/XYZ': unknown flash part 'XYZ'"},
        {"product:a b", "'product:a b': serial 'a b' may hold only letters, digits, '.', '_' and '-'"},
        {"product:123456789012345678901234567890123",
         "'product:123456789012345678901234567890123': serial '123456789012345678901234567890123' is longer than "
         "32 characters"},
        {"product*40,2fc6*25", "more than 64 devices"},
    };
    for (const Case& c : cases) {
        std::vector<SimulatedUnit> units;
        std::string problem;
        EXPECT_FALSE(ParseSimulatedDevices(c.text, units, problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

// Times are typed in seconds and stored in whole microseconds, so 1.5 becomes 1'500'000. Events
// stay in the order they were typed, not sorted by time: x@0 comes second. The serial x names no
// device here, and that is accepted, because this parser gets no device list; ParseStartOptions
// does that check.
TEST(SimulatedDevices, SchedulesAndTheirMistakes) {
    std::vector<SimulatedPlug> events;
    std::string problem;
    ASSERT_TRUE(ParseSimulatedSchedule("unplug:SIM0002@1.5,PLUG:x@0,replug:SIM0001@2", events, problem)) << problem;
    EXPECT_EQ(events, (std::vector<SimulatedPlug>{{SimulatedPlug::Action::Unplug, "SIM0002", 1'500'000},
                                                  {SimulatedPlug::Action::Plug, "x", 0},
                                                  {SimulatedPlug::Action::Replug, "SIM0001", 2'000'000}}));
    // Each text lacks one of action, serial and time, or has one that is not accepted: an unknown
    // action, a negative time, a unit after the number. The last is a well-formed number that is
    // refused all the same.
    for (const char* bad : {"", "unplug", "unplug:A", "unplug@3", "pull:A@1", "unplug:@1", "unplug:A@", "unplug:A@-1",
                            "unplug:A@1s", "unplug:A@99999999"}) {
        EXPECT_FALSE(ParseSimulatedSchedule(bad, events, problem)) << bad;
        EXPECT_FALSE(problem.empty()) << bad;
    }
}

// Serials can be checked only against the finished device list, so this goes through
// ParseStartOptions. They match in either letter case: chip finds CHIP and sim0001 finds SIM0001.
// A fault without a serial, such as fail:0.01, needs no match.
TEST(SimulatedDevices, StartOptionsCheckTheSerialsThatFaultsAndTheScheduleAimAt) {
    const StartOptions ok = ParseStartOptions(
        {"--simulate-devices=product*2,2fc6:CHIP", "--simulate-fault=SIM0002:unplug@300", "--simulate-fault=fail:0.01",
         "--simulate-fault=chip:program-flip:1", "--simulate-schedule=plug:CHIP@2,unplug:sim0001@3"});
    EXPECT_TRUE(ok.error.empty()) << ok.error;
    EXPECT_TRUE(ok.simulate);
    EXPECT_EQ(ok.simulatedDevices.size(), 3u);
    EXPECT_EQ(ok.faults.size(), 3u);
    EXPECT_EQ(ok.plugSchedule.size(), 2u);

    // The same string takes both results on purpose: the second call has to clear the SIM0002 left
    // by the first. In "unplug:0.5" the word before the colon is a fault kind, so what follows is
    // the rate and there is no serial.
    std::string serial, problem;
    EXPECT_TRUE(CheckSimulatedFault("SIM0002:unplug@300", serial, problem));
    EXPECT_EQ(serial, "SIM0002");
    EXPECT_TRUE(CheckSimulatedFault("unplug:0.5", serial, problem));
    EXPECT_EQ(serial, "");

    // Each error starts with the option as it was typed, and a bad device list adds the failing
    // item after that. Plain --simulate has no device called SIM0002, so aiming at it is refused
    // just as with an explicit list.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--simulate-devices=product", "--simulate-fault=SIM0009:unplug"},
         "--simulate-fault=SIM0009:unplug: no simulated device has the serial SIM0009"},
        {{"--simulate", "--simulate-fault=SIM0002:unplug"},
         "--simulate-fault=SIM0002:unplug: no simulated device has the serial SIM0002"},
        {{"--simulate-devices=product", "--simulate-fault=SIM0001:gremlins"},
         "--simulate-fault=SIM0001:gremlins: unknown fault kind 'gremlins' (--help lists them)"},
        // The kind first, then a bad rate: not read as a serial "unplug".
        {{"--simulate", "--simulate-fault=unplug:x"},
         "--simulate-fault=unplug:x: the rate after : must be a number above 0 and at most 1"},
        {{"--simulate-devices=product", "--simulate-schedule=unplug:SIM0002@1"},
         "--simulate-schedule=unplug:SIM0002@1: no simulated device has the serial SIM0002"},
        {{"--simulate=2fc6", "--simulate-devices=product"}, "--simulate=2fc6 and --simulate-devices: give one of them"},
        {{"--simulate-devices=phone"},
         "--simulate-devices=phone: 'phone': unknown device 'phone'; use product, 2fc6 or 0ea0"},
    };
    for (const auto& c : cases) {
        const StartOptions o = ParseStartOptions(c.args);
        EXPECT_EQ(o.error, c.error) << c.args.back();
    }
    // --simulate alone beside the list is the same request.
    EXPECT_TRUE(ParseStartOptions({"--simulate", "--simulate-devices=2fc6*2"}).error.empty());
    // Without a simulated link the schedule is only warned about. The whole warnings list is
    // compared, so a second warning would fail here as well.
    EXPECT_EQ(ParseStartOptions({"--simulate-schedule=unplug:A@1"}).warnings,
              (std::vector<std::string>{"--simulate-schedule has no effect without --simulate"}));
}

#ifdef TAVRIC_HAVE_SIM

// One entry of the link's listing, with the port and serial that Describe gave for it.
struct Listed {
    std::string path;
    DeviceIdentity identity;
};
// Reads through the shared Usb link, so a SimulatedProduct must be attached first. Audio
// interfaces are listed before plain USB ones, which groups the result by class and not by the
// order of the option. The tests that index the result put their products first, so both orders
// agree.
std::vector<Listed> ListAll() {
    std::vector<Listed> all;
    for (const Guid* cls : {&kGuidAudioInterface, &kGuidUsbDeviceInterface}) {
        std::vector<std::string> paths;
        Usb.Io().ListInterfaces(*cls, paths);
        for (const std::string& p : paths) {
            // The product's plain USB entry is the same device as its audio one.
            if (cls == &kGuidUsbDeviceInterface && p.find("pid_f0f5") != std::string::npos) continue;
            // The identity starts out empty, so an entry that Describe did not fill would show an
            // empty port and fail the comparisons below.
            Listed l{p, {}};
            Usb.Io().Describe(p, l.identity);
            all.push_back(l);
        }
    }
    return all;
}

TEST(SimulatedDevices, AttachPutsEachDeviceWithItsSerialPortAndPartOnTheLink) {
    // The clock is replaced before the bus exists, and locals are destroyed in reverse order, so
    // the bus is gone before the ScopedClock and the clock it refers to.
    VirtualClock clock;
    ScopedClock scoped(clock);
    const StartOptions options =
        ParseStartOptions({"--simulate-devices=product:P1,2fc6/C22213,0ea0:", "--flash=BF258D"});
    ASSERT_TRUE(options.error.empty()) << options.error;
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(options, problem)) << problem;
    EXPECT_EQ(bus.DeviceCount(), 3u);
    const std::vector<Listed> all = ListAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].identity, (DeviceIdentity{"1-1", "P1"}));
    EXPECT_EQ(all[1].identity, (DeviceIdentity{"1-2", "SIM0002"}));
    EXPECT_EQ(all[2].identity, (DeviceIdentity{"1-3", ""}));
    // The cast is to a reference, so it throws if the link is not the simulator after Attach.
    // Flash takes the device's place in the option's list: 0 and 2 have no part of their own and
    // get BF258D, whose first ID byte is 0xBF, while 1 keeps its C22213 with 0xC2.
    auto& io = dynamic_cast<sim::SimDeviceIo&>(Usb.Io());
    // --flash is every device's part unless its own is given.
    EXPECT_EQ(io.Flash(0).Part().jedecId[0], 0xBF);
    EXPECT_EQ(io.Flash(1).Part().jedecId[0], 0xC2);
    EXPECT_EQ(io.Flash(2).Part().jedecId[0], 0xBF);
}

TEST(SimulatedDevices, AFaultWithASerialStrikesOnlyThatDevice) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    const StartOptions options = ParseStartOptions(
        {"--simulate-devices=2fc6*3", "--simulate-fault=SIM0002:fail@2", "--simulate-fault=replug@4"});
    ASSERT_TRUE(options.error.empty()) << options.error;
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(options, problem)) << problem;
    auto& io = dynamic_cast<sim::SimDeviceIo&>(Usb.Io());
    // The same one-byte read is sent each time, so only its number on the device decides whether
    // it fails.
    const auto setup = EncodeSetupBlock({0xC3, 0x91, 0, 0xAE, 0});
    std::vector<std::vector<bool>> results(3);
    for (sim::SimDeviceId d = 0; d < 3; ++d) {
        // Each request opens its own handle, so the request after the replug does not depend on a
        // handle from before it. The count must run on across Close and Open: if each Open started
        // it afresh, no request would ever be the second or the fourth.
        for (int i = 0; i < 5; ++i) {
            const DeviceHandle h = io.Open(io.PathOn(d, kGuidUsbDeviceInterface));
            std::uint8_t byte = 0;
            results[d].push_back(io.Control(h, kIoctlVendorDeviceToHost, setup.data(), 24, &byte, 1));
            io.Close(h);
        }
    }
    // Each device counts its own requests: the replug at the fourth strikes all three.
    EXPECT_EQ(results[0], (std::vector<bool>{true, true, true, false, true}));
    // Index 1 is the second request, lost to fail@2 on SIM0002 alone; index 3 is the fourth, lost
    // to the replug. The other requests work, so both faults strike once and the device comes
    // back.
    EXPECT_EQ(results[1], (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(results[2], (std::vector<bool>{true, true, true, false, true}));
}

// A device whose first event is a plug starts unplugged, which is why SIM0002 is missing at first.
// SIM0001 has only an unplug event and is there from the start.
TEST(SimulatedDevices, TheScheduleRunsFromTheAttachAndADeviceThatIsPluggedLaterIsNotThereBefore) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    const StartOptions options =
        ParseStartOptions({"--simulate-devices=product*2", "--simulate-schedule=plug:SIM0002@1,unplug:SIM0001@2.5"});
    ASSERT_TRUE(options.error.empty()) << options.error;
    SimulatedProduct bus;
    std::string problem;
    ASSERT_TRUE(bus.Attach(options, problem)) << problem;
    // A blank follows each serial, the last one too, so the expected texts end in a blank.
    auto serials = [] {
        std::string text;
        for (const Listed& l : ListAll()) text += l.identity.serial + " ";
        return text;
    };
    EXPECT_EQ(serials(), "SIM0001 ");
    // An event is due once the clock reaches its time, not only after it: the plug at 1 s shows at
    // exactly 1'000'000 us. The next step of 1.5 s brings the total to the 2.5 s of the unplug.
    clock.AdvanceUs(1'000'000);
    EXPECT_EQ(serials(), "SIM0001 SIM0002 ");
    clock.AdvanceUs(1'500'000);
    EXPECT_EQ(serials(), "SIM0002 ");
    // Plugged counts by the option's list, not by what is listed now: SIM0002 is index 1 although
    // it is the only device left.
    EXPECT_FALSE(bus.Plugged(0));
    EXPECT_TRUE(bus.Plugged(1));
}

#endif

}  // namespace
}  // namespace tavric
