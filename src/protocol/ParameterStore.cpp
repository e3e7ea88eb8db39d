#include "protocol/ParameterStore.h"

#include <algorithm>

#include "platform/Clock.h"
#include "protocol/I2cMaster.h"

namespace tavric {

OptionBlock ParameterBlock{};

void SetParameterBits(std::size_t index, std::uint8_t mask, std::uint8_t value) {
    if (index >= ParameterBlock.size()) return;
    ParameterBlock[index] = static_cast<std::uint8_t>((ParameterBlock[index] & ~mask) | (value & mask));
}

bool IsStorableText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::array<std::uint8_t, param::kIdLength> IdRecord(std::string_view text) {
    std::array<std::uint8_t, param::kIdLength> id{};
    for (std::size_t i = 0; i < id.size() && i < text.size(); ++i) id[i] = static_cast<std::uint8_t>(text[i]);
    return id;
}

StringRecord MakeStringRecord(std::string_view text) {
    StringRecord r;
    const std::size_t length = std::min(text.size(), param::kMaxStringLength);
    r.bytes[0] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i) r.bytes[1 + i] = static_cast<std::uint8_t>(text[i]);
    r.size = length + 1;
    return r;
}

void WriteParameterBlock() {
    OptionBlock copy = ParameterBlock;  // "Set" never changes the host's copy
    EepromTransfer(param::kCommand, param::kItemWriteBlock, 0, kParameterBlockSize, copy.data());
}

void ReadParameterBlock() {
    EepromTransfer(param::kCommand, param::kItemReadBlock, 0, kParameterBlockSize, ParameterBlock.data());
}

void SendIdRecord(std::uint8_t item, std::string_view text) {
    auto id = IdRecord(text);
    EepromTransfer(param::kCommand, item, 0, static_cast<std::uint8_t>(id.size()), id.data());
}

void SendStringRecord(std::uint8_t item, std::string_view text) {
    StringRecord record = MakeStringRecord(text);
    const std::size_t total = record.size;
    for (std::size_t k = 0; k < param::kMaxChunks && param::kChunkSize * k < total; ++k) {
        const std::size_t n = total > param::kChunkSize * (k + 1) ? param::kChunkSize : total - param::kChunkSize * k;
        EepromTransfer(param::kCommand, item, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(n),
                       record.bytes.data() + param::kChunkSize * k);
        Sleep(kChunkWaitMs);
    }
}

}  // namespace tavric
