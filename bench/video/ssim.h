#pragma once
#include <cstdint>
#include <vector>

namespace zarn::bench {

// Mean structural similarity of two luma pictures of the same size, over 8 x 8
// windows placed every 4 pixels, with the usual constants for 8-bit values.
// 1 means identical.
double ssim(const std::vector<float>& reference, const std::uint8_t* decoded, int decoded_stride, int width,
            int height);

}  // namespace zarn::bench
