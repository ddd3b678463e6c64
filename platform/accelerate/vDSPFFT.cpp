#include "platform/accelerate/vDSPFFT.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace platform::accelerate {

namespace {

using Complex = std::complex<double>;

// In-place iterative radix-2 forward FFT of `values` (a power of two long,
// at most `setupSize`), unscaled. `twiddles` are the setup's, made for
// `setupSize` points.
void transform(std::vector<Complex>& values, const std::vector<Complex>& twiddles,
               std::size_t setupSize) {
  const std::size_t size = values.size();
  for (std::size_t i = 1, j = 0; i < size; ++i) {
    std::size_t bit = size >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  for (std::size_t length = 2; length <= size; length <<= 1) {
    const std::size_t step = setupSize / length;
    for (std::size_t start = 0; start < size; start += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        const Complex w = twiddles[k * step];
        const Complex even = values[start + k];
        const Complex odd = values[start + k + length / 2] * w;
        values[start + k] = even + odd;
        values[start + k + length / 2] = even - odd;
      }
    }
  }
}

}  // namespace

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix) {
  if (radix != kFFTRadix2 || log2n > kFFTMaximumLog2n) return nullptr;
  auto setup = std::make_unique<OpaqueFFTSetup>();
  setup->log2n = log2n;
  const std::size_t size = std::size_t{1} << log2n;
  setup->twiddles.resize(size / 2);
  for (std::size_t k = 0; k < size / 2; ++k) {
    setup->twiddles[k] =
        std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size));
  }
  return setup.release();
}

void vDSP_destroy_fftsetup(FFTSetup setup) {
  delete setup;
}

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2n,
                   FFTDirection direction) {
  if (setup == nullptr || log2n == 0 || log2n > setup->log2n) return;
  const std::size_t n = std::size_t{1} << log2n;
  const std::size_t half = n / 2;
  const std::size_t setupSize = std::size_t{1} << setup->log2n;
  // The twiddle of the full size n at index k: e^(−2πik/n).
  auto twiddle = [&](std::size_t k) { return setup->twiddles[k * (setupSize / n)]; };
  auto at = [&](std::size_t m) { return static_cast<vDSP_Stride>(m) * IC; };

  if (direction != kFFTDirection_Forward) return;
  std::vector<Complex> z(half);
  for (std::size_t m = 0; m < half; ++m) z[m] = {C->realp[at(m)], C->imagp[at(m)]};
  transform(z, setup->twiddles, setupSize);
  // Untangle the half-size transform of the interleaved samples into the
  // real signal's spectrum, doubled as the platform packs it.
  C->realp[at(0)] = static_cast<float>(2 * (z[0].real() + z[0].imag()));
  C->imagp[at(0)] = static_cast<float>(2 * (z[0].real() - z[0].imag()));
  for (std::size_t k = 1; k < half; ++k) {
    const Complex a = z[k];
    const Complex b = std::conj(z[half - k]);
    const Complex x = (a + b) - Complex(0, 1) * twiddle(k) * (a - b);
    C->realp[at(k)] = static_cast<float>(x.real());
    C->imagp[at(k)] = static_cast<float>(x.imag());
  }
}

}  // namespace platform::accelerate
