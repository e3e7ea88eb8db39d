/*
 * Combines this build's guard values with the front end's real-device flag to decide whether ISP
 * mode may be entered.
 */
#include "control/IspAccess.h"

#include "control/StartOptions.h"

namespace tavric {

namespace {
bool g_realDevices = false;
}  // namespace

void SetRealDevices(bool real) { g_realDevices = real; }
bool RealDevices() { return g_realDevices; }

bool CanEnterIspMode() { return CanEnterIspMode(IspGuardsArePlaceholders(), g_realDevices); }

}  // namespace tavric
