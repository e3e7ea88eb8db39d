#include "protocol/SpiFlash.h"

#include <cstring>

#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"

namespace tavric {

std::uint8_t FlashId[kFlashIdSize] = {};
bool AaiSequenceOpen = false;

namespace {

// A command-out request. The link takes a mutable buffer; the bytes are copied so
// that the callers' data stays const.
bool CommandOut(std::uint16_t wIndex, const std::uint8_t* bytes, std::uint32_t length) {
    std::uint8_t buffer[kFlashPageProgramMax];
    if (length > sizeof buffer) return false;
    if (length) std::memcpy(buffer, bytes, length);
    return Usb.VendorRequest(kRequestTypeOut, kReqSpiCommandOut, 0, wIndex, length ? buffer : nullptr, length);
}

// Opcode and the address, most significant byte first.
void PutAddress(std::uint8_t* out, std::uint8_t opcode, std::uint32_t address) {
    out[0] = opcode;
    out[1] = static_cast<std::uint8_t>(address >> 16);
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
}

// An address above 24 bits would silently reach another part of the flash.
bool AddressFits(std::uint32_t address) { return address < kFlashAddressLimit; }

}  // namespace

bool FlashReady() {
    std::uint8_t ready = 0;
    if (!Usb.VendorRequest(kRequestTypeIn, kReqSpiReady, 0, 0, &ready, 1)) return false;
    return ready != 0;
}

bool FlashCommand(std::uint8_t opcode, std::uint8_t count, const std::uint8_t* data) {
    if (count > kFlashCommandMaxData || (count && !data)) return false;
    std::uint8_t bytes[1 + kFlashCommandMaxData];
    bytes[0] = opcode;
    if (count) std::memcpy(bytes + 1, data, count);
    return CommandOut(kSpiCommandEnds, bytes, 1u + count);
}

bool FlashCommandForRead(std::uint8_t opcode, std::uint8_t answerCount) {
    std::uint8_t bytes[1] = {opcode};
    return Usb.VendorRequest(kRequestTypeOut, kReqSpiCommandRead, answerCount, kSpiCommandEnds, bytes, 1);
}

bool FlashReadData(std::uint8_t count, std::uint8_t* buffer) {
    return Usb.VendorRequest(kRequestTypeIn, kReqSpiFetch, 0, 0, buffer, count);
}

bool FlashReadId() {
    FlashCommandForRead(kFlashOpReadId, kFlashIdSize);
    bool ready = false;
    for (int i = 0; i < kFlashIdReadyPolls && !ready; ++i) ready = FlashReady();
    if (!ready) return false;
    std::uint8_t id[kFlashIdSize] = {};
    if (!FlashReadData(kFlashIdSize, id)) return false;
    std::memcpy(FlashId, id, sizeof id);
    return true;
}

std::uint8_t FlashReadStatus() {
    bool answered = false;
    return FlashReadStatus(answered);
}

std::uint8_t FlashReadStatus(bool& answered) {
    std::uint8_t status = kFlashStatusNoAnswer;
    // The command's result changes no request; it only says whether a fetched byte can
    // be this read's answer (a bridge that never got the command may hand an old one).
    const bool sent = FlashCommandForRead(kFlashOpReadStatus, 1);
    bool ready = false;
    for (int i = 0; i < kFlashStatusReadyPolls && !ready; ++i) ready = FlashReady();
    bool fetched = false;
    if (ready) {
        std::uint8_t answer = kFlashStatusNoAnswer;
        fetched = FlashReadData(1, &answer);
        if (fetched) status = answer;
    }
    answered = sent && fetched;
    return status;
}

bool FlashWriteStatus(std::uint8_t value) { return FlashCommand(kFlashOpWriteStatus, 1, &value); }
bool FlashWriteEnable() { return FlashCommand(kFlashOpWriteEnable, 0); }
bool FlashWriteDisable() {
    const bool sent = FlashCommand(kFlashOpWriteDisable, 0);
    if (sent) AaiSequenceOpen = false;
    return sent;
}
bool FlashChipErase() { return FlashCommand(kFlashOpChipErase, 0); }

bool FlashSectorErase(std::uint32_t address) {
    if (!AddressFits(address)) return false;
    std::uint8_t bytes[4];
    PutAddress(bytes, kFlashOpSectorErase, address);
    return FlashCommand(bytes[0], 3, bytes + 1);
}

bool FlashPageProgram(std::uint32_t address, std::uint16_t count, const std::uint8_t* data) {
    if (!AddressFits(address) || count == 0 || count > kFlashPageProgramMax || !data) return false;
    std::uint8_t head[4];
    PutAddress(head, kFlashOpPageProgram, address);
    // Without its header the data would reach the flash as a command of its own, its
    // opcode and address taken from the image bytes, while writing is enabled.
    if (!CommandOut(kSpiCommandContinues, head, sizeof head)) return false;
    return CommandOut(kSpiCommandEnds, data, count);
}

bool FlashAaiProgram(std::uint32_t address, std::uint16_t count, const std::uint8_t* data) {
    if (!AddressFits(address) || count < kFlashAaiMin || count % 2 != 0 || !data) return false;
    std::uint8_t first[6];
    PutAddress(first, kFlashOpAaiProgram, address);
    first[4] = data[0];
    first[5] = data[1];
    AaiSequenceOpen = true;  // until a write disable goes through
    bool result = CommandOut(kSpiCommandEnds, first, sizeof first);
    for (std::uint32_t i = 0; i + 2 < count; i += 2) {
        const std::uint8_t word[3] = {kFlashOpAaiProgram, data[2 + i], data[3 + i]};
        result = CommandOut(kSpiCommandEnds, word, sizeof word);
    }
    return result;
}

bool FlashRead(std::uint32_t address, std::uint16_t count, std::uint8_t* buffer) {
    if (!AddressFits(address) || count == 0 || count > kFlashReadMax || !buffer) return false;
    std::uint8_t command[4];
    PutAddress(command, kFlashOpRead, address);
    if (!Usb.VendorRequest(kRequestTypeOut, kReqSpiCommandRead, count, kSpiCommandEnds, command, sizeof command))
        return false;
    bool ready = false;
    for (int i = 0; i < kFlashReadReadyPolls && !ready; ++i) {
        ready = FlashReady();
        if (!ready) Sleep(kFlashReadPollSleepMs);
    }
    if (!ready) return false;
    return FlashReadData(static_cast<std::uint8_t>(count), buffer);
}

}  // namespace tavric
