#include "control/OneDeviceIo.h"

namespace tavric {

bool OneDeviceIo::ListInterfaces(const Guid& interfaceClass, std::vector<std::string>& paths) {
    std::vector<std::string> all;
    const bool listed = inner_.ListInterfaces(interfaceClass, all);
    paths.clear();
    for (const std::string& path : all)
        if (path == path_) paths.push_back(path);
    return listed;
}

DeviceHandle OneDeviceIo::Open(const std::string& path) {
    if (path != path_) return kNoHandle;
    return inner_.Open(path);
}

bool OneDeviceIo::Describe(const std::string& path, DeviceIdentity& identity) {
    if (path != path_) {
        identity = DeviceIdentity{};
        return false;
    }
    return inner_.Describe(path, identity);
}

}  // namespace tavric
