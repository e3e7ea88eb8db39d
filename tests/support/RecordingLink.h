// Binds the program-wide link to a RecordingDeviceIo holding one update-mode device,
// the set-up most tests of the layers above the link start from.
#pragma once

#include "RecordingDeviceIo.h"

namespace tavric::test {

// Where ConnectRecordingLink leaves the link.
enum class LinkState { Connected, Open };

// Points `Usb` at `io` (plain class, update-mode match text), gives `io` the device's
// interface unless it has it already, connects and, for LinkState::Open, opens the
// link. The calls made on the way are cleared from `io` so that a test sees only its
// own. True when every step succeeded.
bool ConnectRecordingLink(RecordingDeviceIo& io, LinkState state = LinkState::Open);

}  // namespace tavric::test
