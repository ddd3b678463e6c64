/*
 * Checks vector and FFT routines against values worked out by hand, against a direct Fourier sum
 * and against each other. The FFT tests share one order of calls: pack real samples into split
 * form, create a setup, transform forward, destroy the setup, then read the result, which lies in
 * the caller's own arrays. Two of them also wait for a size's measured plan, to compare two memory
 * layouts on it or its results with earlier ones.
 */
#include <gtest/gtest.h>

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accelerate/vDSPFFT.h"
#include "platform/accelerate/vDSPVector.h"

using namespace platform::accelerate;

namespace {

// The phase comes from the index in double and is narrowed to float only at the end, so no
// rounding error builds up over long signals.
std::vector<float> sine(std::size_t frames, double cyclesPerFrame, float amplitude) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * cyclesPerFrame *
                                                         static_cast<double>(i)));
  return samples;
}

}  // namespace

TEST(vDSPVectorTests, RmsAndMaximaOfKnownSignals) {
  // Eight whole cycles fit the 1024 frames, so the RMS is amplitude / √2, about 0.35355, with no
  // partial cycle to disturb it.
  const auto tone = sine(1024, 8.0 / 1024, 0.5f);
  float rms = 0;
  vDSP_rmsqv(tone.data(), 1, &rms, tone.size());
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 1e-5);

  // Every other sample, from a stride of 2.
  const std::vector<float> mixed{3, -100, 4, -100};
  // The count is of elements read, not of floats spanned: 3 and 4 give (9 + 16) / 2 = 12.5.
  // Reading a -100 by mistake would swamp that.
  vDSP_rmsqv(mixed.data(), 2, &rms, 2);
  EXPECT_NEAR(rms, std::sqrt(12.5), 1e-6);
  // `rms` still holds about 3.54 here, so the check also proves that a count of zero writes a
  // result.
  vDSP_rmsqv(mixed.data(), 1, &rms, 0);
  EXPECT_EQ(rms, 0);

  // The largest value, not the largest magnitude.
  const std::vector<float> negative{-0.5f, -0.25f, -0.75f};
  float peak = 0;
  // Starts out of range, so the check below shows that the index was written.
  vDSP_Length index = 99;
  vDSP_maxvi(negative.data(), 1, &peak, &index, negative.size());
  EXPECT_EQ(peak, -0.25f);
  EXPECT_EQ(index, 1u);
  // With no elements the result is -infinity, the value that any sample would replace.
  vDSP_maxv(negative.data(), 1, &peak, 0);
  EXPECT_EQ(peak, -std::numeric_limits<float>::infinity());
}

TEST(vDSPVectorTests, HannWindowsNormalisedAndNot) {
  std::vector<float> plain(8), normal(8);
  // The periodic form is 0.5 · (1 - cos(2πi / 8)): 0 at i = 0, 0.5 at 2 and 1 at 4. A symmetric
  // window of 8 would peak between two samples instead.
  vDSP_hann_window(plain.data(), plain.size(), vDSP_HANN_DENORM);
  vDSP_hann_window(normal.data(), normal.size(), vDSP_HANN_NORM);
  EXPECT_FLOAT_EQ(plain[0], 0);
  EXPECT_FLOAT_EQ(plain[4], 1);  // the middle of a periodic window
  EXPECT_FLOAT_EQ(plain[2], 0.5f);
  // The plain window's mean square is 3/8; the normalised one is scaled by √(8/3), about 1.633, to
  // bring it to 1.
  float meanSquare = 0;
  for (float w : normal) meanSquare += w * w / 8;
  EXPECT_NEAR(meanSquare, 1.0, 1e-5);
}

TEST(vDSPVectorTests, ComplexScalingAndMagnitudes) {
  std::vector<float> interleaved{1, 2, 3, 4};
  std::vector<float> re(2), im(2), outRe(2), outIm(2), mags(2);
  DSPSplitComplex split{re.data(), im.data()}, out{outRe.data(), outIm.data()};
  // The input stride counts floats, so 2 steps from one pair to the next, while the last argument
  // counts pairs: 1+2i and 3+4i.
  vDSP_ctoz(interleaved.data(), 2, &split, 1, 2);
  EXPECT_EQ(re, (std::vector<float>{1, 3}));
  EXPECT_EQ(im, (std::vector<float>{2, 4}));
  float factorRe = 0, factorIm = 1;  // × i
  // One factor serves every element, so it points at two single floats and the call takes no
  // stride for it.
  DSPSplitComplex factor{&factorRe, &factorIm};
  vDSP_zvzsml(&split, 1, &factor, &out, 1, 2);
  EXPECT_EQ(outRe, (std::vector<float>{-2, -4}));
  EXPECT_EQ(outIm, (std::vector<float>{1, 3}));
  // These are squared magnitudes, with no root taken: 4 + 1 = 5 and 16 + 9 = 25.
  vDSP_zvmags(&out, 1, mags.data(), 1, 2);
  EXPECT_EQ(mags, (std::vector<float>{5, 25}));
}

TEST(vDSPFFTTests, RealForwardTransformMatchesTwiceTheDiscreteTransformPacked) {
  // Sizes at which the split into real terms pairs the terms from either
  // end in each way it can: no pair, one pair alone, two pairs at a time
  // and one left over.
  for (vDSP_Length log2n : {1u, 2u, 3u, 4u, 5u, 6u, 10u, 11u}) {
    SCOPED_TRACE(log2n);
    const std::size_t n = std::size_t{1} << log2n;
    std::vector<float> x(n);
    // The ramp added to a cosine that fits no whole number of cycles spreads energy over the bins,
    // so a misplaced or swapped term shows.
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::cos(0.37 * i) + 0.1 * i);
    std::vector<float> re(n / 2), im(n / 2);
    DSPSplitComplex split{re.data(), im.data()};
    // Even samples become real parts and odd ones imaginary parts: n real samples fill n / 2
    // complex slots, just one when log2n is 1.
    vDSP_ctoz(x.data(), 2, &split, 1, n / 2);
    // A setup made for a larger size serves smaller transforms too.
    FFTSetup setup = vDSP_create_fftsetup(log2n + 1, kFFTRadix2);
    ASSERT_NE(setup, nullptr);
    vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
    vDSP_destroy_fftsetup(setup);

    // The reference is the plain sum over all samples, in double. It is doubled because the packed
    // real transform yields twice the mathematical DFT.
    auto dft = [&](std::size_t k) {
      std::complex<double> sum;
      for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) *
               std::polar(1.0, -2 * std::numbers::pi * double(k * i) / double(n));
      return 2.0 * sum;
    };
    // Rounding error grows with the sums, so the allowance does too: 0.002 for 2 samples, 2.048
    // for 2048.
    const double tolerance = 1e-3 * static_cast<double>(n);
    EXPECT_NEAR(re[0], dft(0).real(), tolerance);
    // The terms at 0 and n / 2 are purely real for real input, so the packed form keeps the second
    // in the first one's unused imaginary slot. For n = 2 these two are the whole result and the
    // loop below does not run.
    EXPECT_NEAR(im[0], dft(n / 2).real(), tolerance);
    for (std::size_t k = 1; k < n / 2; ++k) {
      EXPECT_NEAR(re[k], dft(k).real(), tolerance) << k;
      EXPECT_NEAR(im[k], dft(k).imag(), tolerance) << k;
    }
  }
}

TEST(vDSPFFTTests, SetupsBeyondTheLimitOrOfAnotherRadixAreRefused) {
  EXPECT_EQ(vDSP_create_fftsetup(kFFTMaximumLog2n + 1, kFFTRadix2), nullptr);
  // The second argument is a radix constant, not the radix as a number: a literal 2 is refused
  // although the size is allowed.
  EXPECT_EQ(vDSP_create_fftsetup(4, 2), nullptr);
  // A size beyond the setup leaves the data alone.
  FFTSetup setup = vDSP_create_fftsetup(2, kFFTRadix2);
  // The setup covers 4 samples and the call asks for 16. Transforming sixteen ones would put 32 in
  // re[0], so any work done would show.
  std::vector<float> re(8, 1), im(8, 1);
  DSPSplitComplex split{re.data(), im.data()};
  vDSP_fft_zrip(setup, &split, 1, 4, kFFTDirection_Forward);
  vDSP_destroy_fftsetup(setup);
  EXPECT_EQ(re, std::vector<float>(8, 1));
}

TEST(vDSPFFTTests, InterleavedPairsTransformAsTheirSplitFormDoes) {
  // The split form may lie over interleaved pairs (imaginary parts right after
  // the real ones, a stride of 2), aligned as FFTW's own arrays or not.
  alignas(64) static std::array<float, 1024 + 1> storage;
  for (vDSP_Length log2n : {1u, 3u, 10u}) {
    for (std::size_t offset : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "log2n " << log2n << " offset " << offset);
      const std::size_t n = std::size_t{1} << log2n, half = n / 2;
      // Offset 1 starts four bytes past a 64-byte boundary, which breaks SIMD alignment. The
      // array's extra element keeps 1024 samples in bounds there.
      float* pairs = storage.data() + offset;
      for (std::size_t i = 0; i < n; ++i)
        pairs[i] = static_cast<float>(std::sin(0.3 * double(i)) + 0.05 * double(i % 5));
      std::vector<float> re(half), im(half);
      DSPSplitComplex split{re.data(), im.data()};
      FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
      // Both forms on the plan the size keeps.
      vDSP_ctoz(pairs, 2, &split, 1, half);
      vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
      // The transform before this wait only gets the size planned; its result is overwritten by
      // packing again. Both layouts must then run on the same plan, since different plans may
      // round differently and the comparison below is exact.
      waitForMeasuredFFTPlan(log2n);
      vDSP_ctoz(pairs, 2, &split, 1, half);
      vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
      // Works in place and overwrites `pairs`, so the split copy has to be packed before this.
      DSPSplitComplex inPlace{pairs, pairs + 1};
      vDSP_fft_zrip(setup, &inPlace, 2, log2n, kFFTDirection_Forward);
      vDSP_destroy_fftsetup(setup);
      for (std::size_t k = 0; k < half; ++k) {
        ASSERT_EQ(pairs[2 * k], re[k]) << k;
        ASSERT_EQ(pairs[2 * k + 1], im[k]) << k;
      }
      std::vector<float> fromSplit(half), fromPairs(half);
      vDSP_zvmags(&split, 1, fromSplit.data(), 1, half);
      vDSP_zvmags(&inPlace, 2, fromPairs.data(), 1, half);
      EXPECT_EQ(fromPairs, fromSplit);
    }
  }
}

TEST(vDSPFFTTests, PlanningBesideAnotherUserOfFFTWIsSafeAndMeasuredPlansAgree) {
  // Another library of the process plans on FFTW's planner all along, while
  // sizes new to ours are planned, measured off this thread and swapped in.
  std::atomic<bool> done{false};
  std::thread other([&] {
    float* in = fftwf_alloc_real(256);
    // A real transform of 256 samples yields 256 / 2 + 1 = 129 complex terms.
    fftwf_complex* out = fftwf_alloc_complex(129);
    while (!done.load()) fftwf_destroy_plan(fftwf_plan_dft_r2c_1d(256, in, out, FFTW_ESTIMATE));
    fftwf_free(in);
    fftwf_free(out);
  });
  // A cosine of `bin` cycles: twice the DFT puts n at its bin, ~0 elsewhere.
  auto transform = [](vDSP_Length log2n, std::size_t bin) {
    const std::size_t n = std::size_t{1} << log2n;
    std::vector<float> re(n / 2), im(n / 2);
    // Packs as vDSP_ctoz would, even frames to `re` and odd ones to `im`; n is even, so i + 1
    // stays in range.
    for (std::size_t i = 0; i < n; i += 2) {
      re[i / 2] = static_cast<float>(std::cos(2 * std::numbers::pi * double(bin * i) / double(n)));
      im[i / 2] =
          static_cast<float>(std::cos(2 * std::numbers::pi * double(bin * (i + 1)) / double(n)));
    }
    DSPSplitComplex split{re.data(), im.data()};
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
    vDSP_destroy_fftsetup(setup);
    return std::pair{re, im};
  };
  for (vDSP_Length log2n : {6u, 9u, 12u, 15u, 17u}) {
    SCOPED_TRACE(log2n);
    const std::size_t n = std::size_t{1} << log2n, bin = n / 8;
    const auto first = transform(log2n, bin);
    EXPECT_NEAR(first.first[bin], static_cast<float>(n), 1e-3 * double(n));
    waitForMeasuredFFTPlan(log2n);
    const auto measured = transform(log2n, bin);
    for (std::size_t k = 0; k < n / 2; ++k) {
      // Another plan may order its arithmetic differently, so results agree within rounding, not
      // bit for bit: 0.00064 is allowed at n = 64.
      ASSERT_NEAR(measured.first[k], first.first[k], 1e-5 * double(n)) << k;
      ASSERT_NEAR(measured.second[k], first.second[k], 1e-5 * double(n)) << k;
    }
  }
  // Must come before the join, which would otherwise wait forever on the planning loop.
  done = true;
  other.join();
}
