// The protocol layer's program-wide state that has no single owning request: the
// shadows of the chip's and the I2C slave's registers, and the reset of everything
// program-wide this layer holds.
#pragma once

#include <array>
#include <cstdint>

namespace tavric {

using ByteShadow = std::array<std::uint8_t, 256>;

// The last value read from or written to each chip register; banks are not told apart.
extern ByteShadow RegisterShadow;
// The last value read from or written to each register of the I2C slave.
extern ByteShadow I2cShadow;

// Puts this layer's program-wide variables back to their start values: FlashId,
// AaiSequenceOpen, BankSelections, I2cSlaveAddress (0x20), ParameterBlock, AudioStatusShadow and both shadows.
void ResetProtocolState();

}  // namespace tavric
