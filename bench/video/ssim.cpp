#include "ssim.h"

namespace zarn::bench {

double ssim(const std::vector<float>& reference, const std::uint8_t* decoded, int decoded_stride, int width,
            int height) {
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  constexpr int kWindow = 8;
  constexpr int kStep = 4;
  double total = 0;
  long windows = 0;
  for (int top = 0; top + kWindow <= height; top += kStep) {
    for (int left = 0; left + kWindow <= width; left += kStep) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int y = top; y < top + kWindow; ++y) {
        const float* a = &reference[static_cast<std::size_t>(y) * width + left];
        const std::uint8_t* b = decoded + static_cast<std::size_t>(y) * decoded_stride + left;
        for (int x = 0; x < kWindow; ++x) {
          const double va = a[x], vb = b[x];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      }
      constexpr double n = kWindow * kWindow;
      const double ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      total += ((2 * ma * mb + kC1) * (2 * cov + kC2)) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
      ++windows;
    }
  }
  return windows > 0 ? total / static_cast<double>(windows) : 0;
}

}  // namespace zarn::bench
