// The image layer's program-wide state at its start (empty buffers, no chosen files),
// so that each test of the image users starts from nothing. Header-only:
// include it from test folders that link the image layer.
#pragma once

#include "image/ImageState.h"

namespace tavric::test {

inline void ClearImageBuffers() { ResetImageState(); }

}  // namespace tavric::test
