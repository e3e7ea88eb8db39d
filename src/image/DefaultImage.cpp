#include "image/DefaultImage.h"

namespace tavric {

// Built at compile time from the rules in the header: no binary blob in the tree.
constinit const std::array<std::uint8_t, kDefaultImageSize> DefaultImage = BuildDefaultImage();

}  // namespace tavric
