// Which devices the station updates, and when: a pure state machine fed with each
// look at the device list and with the end of each update. A device that appears is
// updated; one that succeeded is not updated again until it has been unplugged; one
// that failed is updated again once it is plugged back in (the repair of an
// interrupted update). A device lost during its update counts as unplugged.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tavric::cli {

struct SeenDevice {
    std::string key;        // what names the device across looks: its serial, else its path
    bool updatable = true;  // the product or the chip in update mode as 2FC6
};

class StationTracker {
public:
    // One look at the list: the keys to start an update on now, in the list's order.
    // A device that cannot take an update is never started.
    std::vector<std::string> Observe(const std::vector<SeenDevice>& present);
    // Its update was started (Observe returned it).
    void Started(const std::string& key);
    // Its update ended. `deviceLost`: the update found the device gone.
    void Ended(const std::string& key, bool succeeded, bool deviceLost);

    bool Running(const std::string& key) const;
    bool Present(const std::string& key) const;
    std::size_t RunningCount() const;

private:
    struct Device {
        bool present = false;
        bool running = false;
        bool armed = true;  // the next time it is present, update it
        bool goneWhileRunning = false;
    };
    std::map<std::string, Device> devices_;
};

}  // namespace tavric::cli
