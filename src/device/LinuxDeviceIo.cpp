// Elsewhere than Windows the platform backend sees no devices for now; the
// simulator stands in for the product (start option --simulate).
#ifndef _WIN32

#include "device/NullDeviceIo.h"

namespace tavric {

DeviceIo& PlatformDeviceIo() {
    static NullDeviceIo io;
    return io;
}

}  // namespace tavric

#endif
