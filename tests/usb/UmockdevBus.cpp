/*
 * Emulates a USB bus in a umockdev testbed, so that the usbfs calls of libusb end in simulated
 * chips. Plugging a device attaches the shared ioctl handler to its node, adds its sysfs record
 * and sends a uevent. A submitted control URB is carried out at once and then queued until the
 * same client reaps it. The device list, queue, fault hook and transfer count are shared between
 * the test's calls and the handler, with a recursive mutex around their use. The umockdev preload
 * library has to be loaded before a bus is constructed.
 */
#include "UmockdevBus.h"

#include <link.h>
#include <linux/capability.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "platform/Clock.h"
#include "sim/SimConstants.h"

namespace tavric::test {

namespace {

constexpr unsigned kBus = 1;
constexpr std::uint8_t kTypeStandardIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 0x06;
// A control URB's buffer starts with the 8-byte setup packet, and the data stage follows directly
// after it.
constexpr std::size_t kSetupSize = 8;

// The device descriptor names this string index for the serial, which makes the request's wValue
// 0x0303. Index 0 in the descriptor means that there is no serial.
constexpr std::uint8_t kSerialIndex = 3;

// Fields of two bytes are little-endian: vendor 0x2FC6 becomes C6 2F. The release 0x0100 has to
// agree with the 100 at the end of PRODUCT in the sysfs record.
std::vector<std::uint8_t> DeviceDescriptor(const sim::SimUsbId& id, bool hasSerial) {
    // The descriptor's bytes in rows of its fields.
    // clang-format off
    return {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
            static_cast<std::uint8_t>(id.vid), static_cast<std::uint8_t>(id.vid >> 8),
            static_cast<std::uint8_t>(id.pid), static_cast<std::uint8_t>(id.pid >> 8),
            0x00, 0x01, 0x00, 0x00, hasSerial ? kSerialIndex : std::uint8_t{0}, 0x01};
    // clang-format on
}

// String descriptor 0 (the language list: US English), or the serial in UTF-16LE.
std::vector<std::uint8_t> StringDescriptor(std::uint8_t index, const std::string& serial) {
    if (index == 0) return {0x04, 0x03, 0x09, 0x04};
    // The length includes the two header bytes: "TV0042" gives 2 + 2 * 6 = 14. It must fit in one
    // byte, which limits a serial to 126 characters.
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * serial.size()), 0x03};
    for (char c : serial) {
        // A zero high byte turns an ASCII character into UTF-16LE, so serials are expected to be
        // plain ASCII.
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// The product carries its audio control and streaming interfaces; the chip in update
// mode one vendor-specific interface.
std::vector<std::uint8_t> ConfigDescriptor(const sim::SimUsbId& id) {
    std::vector<std::uint8_t> interfaces;
    if (id.driver == sim::SimDriver::Audio) {
        // Each interface descriptor has 9 bytes and declares no endpoints, since the bus carries
        // control transfers only.
        interfaces = {0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x00,
                      0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x20, 0x00};
    } else {
        interfaces = {0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
    }
    // The total covers this header and the interfaces: 9 + 18 = 27 bytes for the product and 9 + 9
    // = 18 in update mode. Hosts read it first to learn how much to request.
    const std::size_t total = 9 + interfaces.size();
    const std::uint8_t count = id.driver == sim::SimDriver::Audio ? 2 : 1;
    std::vector<std::uint8_t> config(total, 0);
    const std::uint8_t head[9] = {
        0x09, 0x02, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8), count, 0x01, 0x00,
        0x80, 0x32};
    std::copy(std::begin(head), std::end(head), config.begin());
    std::copy(interfaces.begin(), interfaces.end(), config.begin() + 9);
    return config;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two digits and the terminating zero.
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// Root opens any node: take the permission-check override out of this thread's
// effective capabilities while access is denied (it stays permitted, so it comes back).
void SetDacOverride(bool on) {
    // For an ordinary user the node's permission bits already decide.
    if (geteuid() != 0) return;
    // Process id 0 means the calling thread. Version 3 splits the capability sets into two 32-bit
    // words, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const std::uint32_t bit = 1u << (cap % 32);
        // Limited to permitted capabilities, because capset refuses the whole call if an effective
        // bit is not permitted.
        if (on) data[cap / 32].effective |= bit & data[cap / 32].permitted;
        else data[cap / 32].effective &= ~bit;
    }
    syscall(SYS_capset, &header, data);
}

// An entry stays in the list after an unplug and keeps its chip and port. Each plug gives it a new
// address, and with it a new node.
struct Device {
    sim::SimUsbId id{};
    std::string serial;
    // Copied from the bus when the device is plugged for the first time, so a later change of the
    // setting does not affect it.
    bool serialInSysfs = true;
    // Held by pointer, so the reference handed out by Chip stays valid when the device list grows
    // and moves its entries.
    std::unique_ptr<sim::SimChip> chip;
    bool plugged = false;
    bool denied = false;
    unsigned port = 0;
    // Keeps its last value while the device is unplugged.
    unsigned address = 0;
    std::string syspath;  // /sys/devices/...
    std::string devnode;  // /dev/bus/usb/001/NNN
};

// A completed transfer waiting for libusb to reap it.
struct Reapable {
    // Used only to match a reap to its submitter; no reference is held.
    UMockdevIoctlClient* client;
    // Owns one reference, released when the URB is reaped, its client vanishes or the bus is
    // destroyed.
    UMockdevIoctlData* urb;
};

}  // namespace

struct UmockdevBus::Impl {
    UmockdevBus* owner = nullptr;
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    // Recursive because the hook runs with the lock held and may itself call a locking method such
    // as TransferCount.
    std::recursive_mutex mutex;
    std::vector<Device> devices;
    std::vector<Reapable> reapable;
    std::function<UsbFault(std::uint64_t, const UsbSetup&)> hook;
    // Counts transfers that reached a plugged device, including those the hook then made fail.
    std::uint64_t transfers = 0;
    // Address 1 is normally the root hub's on Linux. Numbers are not reused, so a replugged device
    // never returns at its old address.
    unsigned nextAddress = 2;
    bool serialInSysfs = true;

    // Skips unplugged devices, so a handle to an old node gets null here and its transfers fail
    // with ENODEV.
    Device* ByNode(const char* node) {
        for (Device& d : devices) {
            if (d.plugged && node != nullptr && d.devnode == node) return &d;
        }
        return nullptr;
    }

    static std::string SysfsSerial(const Device& d) {
        if (d.serial.empty() || !d.serialInSysfs) return {};
        // The escaped \n belongs to the attribute's value, and the real newline ends the line of
        // the record. An empty result leaves the attribute out altogether.
        return "A: serial=" + d.serial + "\\n\n";
    }

    void Add(Device& d) {
        d.address = nextAddress++;
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", kBus, d.address);
        d.devnode = node;
        char sys[96];
        // The last part is bus and port, such as 1-1. It depends on the port alone and so survives
        // a replug, unlike the node's name.
        std::snprintf(sys, sizeof sys, "/sys/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", kBus, kBus, d.port);
        d.syspath = sys;
        // The handler first, so that an open after the add event reaches it.
        if (!umockdev_testbed_attach_ioctl(testbed, d.devnode.c_str(), handler, nullptr))
            throw std::runtime_error("umockdev: cannot attach the ioctl handler to " + d.devnode);
        // The record must fit here, since snprintf cuts a longer one off at its end, where the
        // descriptors are. The P line takes the path without its leading /sys, hence sys + 4
        // below.
        char text[1024];
        std::snprintf(text, sizeof text,
                      "P: %s\n"
                      "N: bus/usb/%03u/%03u\n"
                      "E: SUBSYSTEM=usb\n"
                      "E: DEVTYPE=usb_device\n"
                      "E: DRIVER=usb\n"
                      "E: BUSNUM=%03u\n"
                      "E: DEVNUM=%03u\n"
                      "E: DEVNAME=%s\n"
                      "E: PRODUCT=%x/%x/100\n"
                      "A: busnum=%u\\n\n"
                      "A: devnum=%u\\n\n"
                      "A: idVendor=%04x\\n\n"
                      "A: idProduct=%04x\\n\n"
                      "A: bConfigurationValue=1\\n\n"
                      "A: speed=480\\n\n"
                      "%s"
                      "H: descriptors=%s%s\n",
                      sys + 4, kBus, d.address, kBus, d.address, node, d.id.vid, d.id.pid, kBus, d.address, d.id.vid,
                      d.id.pid, SysfsSerial(d).c_str(), Hex(DeviceDescriptor(d.id, !d.serial.empty())).c_str(),
                      Hex(ConfigDescriptor(d.id)).c_str());
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, text, &error)) {
            // The message is copied before the error that owns it is freed.
            const std::string why = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("umockdev: cannot add the device: " + why);
        }
        // Set only once the testbed has accepted the record, so a failed add leaves the device
        // unplugged.
        d.plugged = true;
        umockdev_testbed_uevent(testbed, d.syspath.c_str(), "add");
    }

    void Remove(Device& d) {
        // Makes a second unplug harmless, including one after a fault has already removed the
        // device.
        if (!d.plugged) return;
        d.plugged = false;
        // Sent while the testbed still has the device, because the event refers to its sysfs
        // entry.
        umockdev_testbed_uevent(testbed, d.syspath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, d.syspath.c_str());
        umockdev_testbed_detach_ioctl(testbed, d.devnode.c_str(), nullptr);
        // Unplugging takes the chip's power away; the same chip object is used again on a replug.
        d.chip->PowerCycle();
    }

    // One control transfer: the setup packet and the data stage in `buffer`.
    // Returns the URB status (0 or -EPIPE), or a positive errno for the submit call.
    int Transfer(UMockdevIoctlClient* client, std::uint8_t* buffer, int length, int& actual) {
        actual = 0;
        if (length < static_cast<int>(kSetupSize)) return EINVAL;
        UsbSetup s;
        s.bmRequestType = buffer[0];
        s.bRequest = buffer[1];
        // Setup fields are little-endian on the wire and are put together by bytes: 00 03 gives
        // 0x0300.
        s.wValue = static_cast<std::uint16_t>(buffer[2] | buffer[3] << 8);
        s.wIndex = static_cast<std::uint16_t>(buffer[4] | buffer[5] << 8);
        s.wLength = static_cast<std::uint16_t>(buffer[6] | buffer[7] << 8);
        // The data stage must fit behind the setup packet: reading an 18-byte descriptor needs a
        // buffer of 26 bytes. The copies below rely on this.
        if (length < static_cast<int>(kSetupSize + s.wLength)) return EINVAL;
        std::uint8_t* data = buffer + kSetupSize;

        std::lock_guard<std::recursive_mutex> lock(mutex);
        Device* d = ByNode(umockdev_ioctl_client_get_devnode(client));
        if (d == nullptr) return ENODEV;
        // Counted before the hook is called, so the first transfer is number 1. Requests to a
        // missing device have already returned and do not count.
        ++transfers;
        const UsbFault fault = hook ? hook(transfers, s) : UsbFault::None;
        if (fault == UsbFault::Unplug) {
            Remove(*d);
            return ENODEV;
        }
        // A host error returns before any time passes, whereas a stalled transfer still costs the
        // bus latency below.
        if (fault == UsbFault::Fail) return EIO;
        CurrentClock().AdvanceUs(sim::LatencyUs(owner->latency_));
        if (fault == UsbFault::Stall) return -EPIPE;

        const bool in = (s.bmRequestType & 0x80) != 0;
        // Descriptor requests are answered here and do not reach the chip. Without a serial even
        // the language list is refused with a stall.
        if (s.bmRequestType == kTypeStandardIn && s.bRequest == kGetDescriptor) {
            std::vector<std::uint8_t> descriptor;
            if (s.wValue == 0x0100) descriptor = DeviceDescriptor(d->id, !d->serial.empty());
            else if (s.wValue == 0x0200) descriptor = ConfigDescriptor(d->id);
            else if (!d->serial.empty() && (s.wValue == 0x0300 || s.wValue == (0x0300 | kSerialIndex)))
                descriptor = StringDescriptor(static_cast<std::uint8_t>(s.wValue), d->serial);
            else return -EPIPE;
            // The answer is cut to what was asked for: 9 of the product's 27 configuration bytes,
            // or all 14 bytes of a short serial when 255 are requested.
            actual = static_cast<int>(std::min<std::size_t>(descriptor.size(), s.wLength));
            std::copy_n(descriptor.begin(), actual, data);
            return 0;
        }
        // The chip answers vendor requests to "other" only.
        if (s.bmRequestType != (in ? sim::kTypeVendorIn : sim::kTypeVendorOut)) return -EPIPE;
        if (!d->chip->Request(in, s.bRequest, s.wValue, s.wIndex, in ? nullptr : data, in ? data : nullptr, s.wLength))
            return -EPIPE;
        actual = s.wLength;
        return 0;
    }

    gboolean HandleIoctl(UMockdevIoctlClient* client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // Resolving gives a local copy of the client's memory. Changes go back when the
            // request is completed, so results must be written before that call.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
            if (caps == nullptr) break;
            const std::uint32_t value =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return TRUE;
        }
        // Accepted without any effect, since no claim or endpoint state is kept.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP: umockdev_ioctl_client_complete(client, 0, 0); return TRUE;
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            if (urbData == nullptr) break;
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 0) {
                g_object_unref(urbData);
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            // Follows the buffer pointer inside the URB into the client's memory.
            UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                                    static_cast<gsize>(urb->buffer_length), nullptr);
            if (buffer == nullptr) {
                g_object_unref(urbData);
                break;
            }
            int actual = 0;
            // The transfer runs to its end here, so no URB is ever left in progress.
            const int status = Transfer(client, buffer->data, urb->buffer_length, actual);
            g_object_unref(buffer);
            // A positive value fails the submit call itself and nothing is queued. A stall is
            // different: the submit succeeds and the client finds -EPIPE in the URB when reaping.
            if (status > 0) {
                g_object_unref(urbData);
                umockdev_ioctl_client_complete(client, -1, status);
                return TRUE;
            }
            urb->status = status;
            urb->actual_length = actual;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // The queue takes over the reference to the URB, so it is not released here. It is
                // queued before the submit completes, so that an immediate reap finds it.
                reapable.push_back({client, urbData});
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            UMockdevIoctlData* urbData = nullptr;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // Takes the oldest URB of this client and leaves those of other open handles
                // alone.
                const auto it = std::find_if(reapable.begin(), reapable.end(),
                                             [client](const Reapable& r) { return r.client == client; });
                if (it != reapable.end()) {
                    urbData = it->urb;
                    reapable.erase(it);
                }
            }
            if (urbData == nullptr) {
                // The blocking form gets the same answer, because a finished transfer is already
                // queued when its submit returns.
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
            if (pointer != nullptr) {
                // The client receives the address of its own URB, by which libusb recognises the
                // transfer.
                umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
                umockdev_ioctl_client_complete(client, 0, 0);
                g_object_unref(pointer);
            } else {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
            }
            // Releases the reference taken from the queue, also when the pointer could not be
            // written.
            g_object_unref(urbData);
            return TRUE;
        }
        // Transfers are complete by the time submit returns, so there is nothing to cancel.
        case USBDEVFS_DISCARDURB: umockdev_ioctl_client_complete(client, -1, EINVAL); return TRUE;
        default: break;
        }
        // Reached by unknown requests and by those whose memory could not be resolved.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }

    // A handle may be closed with finished URBs still waiting; nobody will reap them, so their
    // references are released here.
    void Vanished(UMockdevIoctlClient* client) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto it = reapable.begin(); it != reapable.end();) {
            if (it->client == client) {
                g_object_unref(it->urb);
                it = reapable.erase(it);
            } else {
                ++it;
            }
        }
    }
};

namespace {
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<UmockdevBus::Impl*>(self)->HandleIoctl(client);
}
void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UmockdevBus::Impl*>(self)->Vanished(client);
}
}  // namespace

UmockdevBus::UmockdevBus() : impl_(std::make_unique<Impl>()) {
    // Checked before anything is created. Without the preload library, opens of the emulated paths
    // would go to the real system.
    if (!InMockEnvironment()) throw std::runtime_error("umockdev: the preload library is not in force");
    impl_->owner = this;
    impl_->testbed = umockdev_testbed_new();
    impl_->handler = umockdev_ioctl_base_new();
    g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(OnIoctl), impl_.get());
    g_signal_connect(impl_->handler, "client-vanished", G_CALLBACK(OnVanished), impl_.get());
}

UmockdevBus::~UmockdevBus() {
    // Returns the capabilities that DenyAccess may have taken from this thread, so that a later
    // test does not run without them.
    SetDacOverride(true);
    for (Device& d : impl_->devices) {
        // Unplugged devices were already detached in Remove.
        if (d.plugged) umockdev_testbed_detach_ioctl(impl_->testbed, d.devnode.c_str(), nullptr);
    }
    for (Reapable& r : impl_->reapable) g_object_unref(r.urb);
    g_object_unref(impl_->handler);
    g_object_unref(impl_->testbed);
}

void UmockdevBus::SetSerialInSysfs(bool inSysfs) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->serialInSysfs = inSysfs;
}

std::size_t UmockdevBus::Plug(const sim::SimUsbId& id, const sim::FlashPart& part, const std::string& serial) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Device d;
    d.id = id;
    d.serial = serial;
    d.serialInSysfs = impl_->serialInSysfs;
    d.chip = std::make_unique<sim::SimChip>(part);
    // Ports follow plug order from 1, so the returned index 0 belongs to port 1.
    d.port = static_cast<unsigned>(impl_->devices.size() + 1);
    impl_->devices.push_back(std::move(d));
    // Works on the stored entry, since the local one has been moved from.
    impl_->Add(impl_->devices.back());
    return impl_->devices.size() - 1;
}

void UmockdevBus::Unplug(std::size_t device) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->Remove(impl_->devices.at(device));
}

void UmockdevBus::Replug(std::size_t device) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Device& d = impl_->devices.at(device);
    if (d.plugged) return;
    impl_->Add(d);
}

bool UmockdevBus::IsPlugged(std::size_t device) const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->devices.at(device).plugged;
}

unsigned UmockdevBus::Address(std::size_t device) const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->devices.at(device).address;
}

sim::SimChip& UmockdevBus::Chip(std::size_t device) { return *impl_->devices.at(device).chip; }

void UmockdevBus::DenyAccess(std::size_t device, bool deny) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    Device& d = impl_->devices.at(device);
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    // The node lies under the testbed's root directory; the emulated path alone would name the
    // real /dev.
    const std::string node = std::string(root) + d.devnode;
    g_free(root);
    if (deny) {
        chmod(node.c_str(), 0);
        if (geteuid() == 0 && chown(node.c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot chown " + node);
    } else {
        chmod(node.c_str(), 0644);
    }
    d.denied = deny;
    bool any = false;
    for (const Device& other : impl_->devices) any = any || other.denied;
    // The override returns only when no device is denied any more: with devices 0 and 1 denied,
    // allowing 0 leaves it off. A node given to another owner is then opened by root through the
    // override.
    SetDacOverride(!any);
}

void UmockdevBus::SetBeforeTransfer(std::function<UsbFault(std::uint64_t, const UsbSetup&)> hook) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->hook = std::move(hook);
}

std::uint64_t UmockdevBus::TransferCount() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->transfers;
}

namespace {
int FindPreload(dl_phdr_info* info, size_t, void* found) {
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr) {
        *static_cast<bool*>(found) = true;
        // A nonzero result ends the walk over the loaded libraries.
        return 1;
    }
    return 0;
}
}  // namespace

// umockdev_in_mock_environment() answers only once a testbed exists, so look for the
// library itself.
bool InMockEnvironment() {
    bool found = false;
    dl_iterate_phdr(FindPreload, &found);
    return found;
}

}  // namespace tavric::test
