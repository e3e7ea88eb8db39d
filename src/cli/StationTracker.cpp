#include "cli/StationTracker.h"

#include <set>

namespace tavric::cli {

std::vector<std::string> StationTracker::Observe(const std::vector<SeenDevice>& present) {
    std::set<std::string> now;
    for (const SeenDevice& d : present) now.insert(d.key);
    for (auto& [key, device] : devices_) {
        if (now.count(key)) continue;
        if (device.present && device.running) device.goneWhileRunning = true;
        device.present = false;
        // Unplugged: whatever happened before, it is updated when it comes back.
        if (!device.running) device.armed = true;
    }
    std::vector<std::string> start;
    for (const SeenDevice& d : present) {
        Device& device = devices_[d.key];
        device.present = true;
        if (!d.updatable || device.running || !device.armed) continue;
        // Listed twice in one look: started once.
        bool listed = false;
        for (const std::string& k : start) listed = listed || k == d.key;
        if (!listed) start.push_back(d.key);
    }
    return start;
}

void StationTracker::Started(const std::string& key) {
    Device& device = devices_[key];
    device.running = true;
    device.armed = false;
    device.goneWhileRunning = false;
}

void StationTracker::Ended(const std::string& key, bool succeeded, bool deviceLost) {
    Device& device = devices_[key];
    device.running = false;
    // A success waits for an unplug that comes after it; a failure is repaired when
    // the device comes back, and a device that went away during its update has
    // already been unplugged.
    device.armed = !succeeded && (deviceLost || device.goneWhileRunning || !device.present);
    device.goneWhileRunning = false;
}

bool StationTracker::Running(const std::string& key) const {
    const auto found = devices_.find(key);
    return found != devices_.end() && found->second.running;
}

bool StationTracker::Present(const std::string& key) const {
    const auto found = devices_.find(key);
    return found != devices_.end() && found->second.present;
}

std::size_t StationTracker::RunningCount() const {
    std::size_t n = 0;
    for (const auto& [key, device] : devices_) n += device.running ? 1 : 0;
    return n;
}

}  // namespace tavric::cli
