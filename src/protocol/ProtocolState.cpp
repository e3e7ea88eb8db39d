#include "protocol/ProtocolState.h"

#include <algorithm>
#include <iterator>

#include "protocol/AudioStatus.h"
#include "protocol/I2cMaster.h"
#include "protocol/ParameterStore.h"
#include "protocol/Registers.h"
#include "protocol/SpiFlash.h"

namespace tavric {

ByteShadow RegisterShadow{};
ByteShadow I2cShadow{};

void ResetProtocolState() {
    std::fill(std::begin(FlashId), std::end(FlashId), std::uint8_t{0});
    AaiSequenceOpen = false;
    BankSelections = 0;
    I2cSlaveAddress = kDefaultI2cSlaveAddress;
    ParameterBlock = OptionBlock{};
    AudioStatusShadow = AudioStatusRegisters{};
    RegisterShadow.fill(0);
    I2cShadow.fill(0);
}

}  // namespace tavric
