#include "control/DeviceMonitor.h"

namespace tavric {

bool DetectEnabled = false;
std::uint8_t DeviceRow = 0;
bool UpdateIdIs2fc6 = false;
bool UpdateFileLoaded = false;
std::string VidText;
std::string PidText;

}  // namespace tavric
