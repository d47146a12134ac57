/*
 * Scores each window from five sums gathered in one pass over its pixels, then averages the
 * scores. The reference rows are packed at width, while the decoded rows are decoded_stride bytes
 * apart and may carry padding.
 */
#include "ssim.h"

namespace zarn::bench {

double ssim(const std::vector<float>& reference, const std::uint8_t* decoded, int decoded_stride, int width,
            int height) {
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  constexpr int window = 8;
  constexpr int step = 4;
  double total = 0;
  long windows = 0;
  // Only whole windows count: at width 18 they start at 0, 4 and 8, and the last two columns are
  // left out.
  for (int top = 0; top + window <= height; top += step) {
    for (int left = 0; left + window <= width; left += step) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int y = top; y < top + window; ++y) {
        const float* a = &reference[static_cast<std::size_t>(y) * width + left];
        const std::uint8_t* b = decoded + static_cast<std::size_t>(y) * decoded_stride + left;
        for (int x = 0; x < window; ++x) {
          const double va = a[x], vb = b[x];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      }
      constexpr double n = window * window;
      const double ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      // c1 and c2 keep the division defined for black or flat windows; two equal flat ones score
      // 1.
      total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  // A picture under 8 pixels in either direction has no window and yields 0.
  return windows > 0 ? total / static_cast<double>(windows) : 0;
}

}  // namespace zarn::bench
