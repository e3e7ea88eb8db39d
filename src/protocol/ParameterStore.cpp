#include "protocol/ParameterStore.h"

#include <algorithm>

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

}  // namespace tavric
