/*
 * Checks the numeric helpers with inputs whose results can be worked out by hand: conversion
 * between notes and frequencies, mapping between ranges, and reduction of a sample buffer to fewer
 * values. The functions take plain values and share no state, so the tests can run in any order.
 * Apart from ordinary results, they fix what happens with logarithms of zero and below, with the
 * widest integer range and with impossible output counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "VoradEri/Internals/Utilities/Downsampling.h"
#include "VoradEri/Internals/Utilities/NoteFrequency.h"
#include "VoradEri/Internals/Utilities/RangeMapping.h"

using namespace VoradEri;

// Twelve notes make an octave, so 81 is 440 × 2 = 880 and 57 is 440 / 2 = 220. The second argument
// is the frequency of note 69.
TEST(NoteFrequency, ConvertsAroundA4) {
  EXPECT_FLOAT_EQ(noteToFrequency(69, 440.0f), 440.0f);
  EXPECT_FLOAT_EQ(noteToFrequency(uint8_t{81}, 440.0f), 880.0f);
  EXPECT_FLOAT_EQ(noteToFrequency(57.0f, 440.0f), 220.0f);
  EXPECT_FLOAT_EQ(noteToFrequency(69, 432.0f), 432.0f);
  EXPECT_FLOAT_EQ(frequencyToNote(220, 440.0f), 57.0f);
  EXPECT_FLOAT_EQ(frequencyToNote(880.0f, 440.0f), 81.0f);
  EXPECT_NEAR(frequencyToNote(noteToFrequency(60, 440.0f), 440.0f), 60.0f, 1e-4);
}

TEST(RangeMapping, TaperedAndLinearMaps) {
  // With a taper of 2 the position is the square root of the fraction: 5 of 10 gives √0.5, about
  // 0.707. Going back squares it again.
  float half = normalized(5, {0, 10}, 2);
  EXPECT_NEAR(half, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(denormalized(half, {0, 10}, 2), 5.0f, 1e-5);
  EXPECT_FLOAT_EQ(normalized(7.5f, {5, 10}, 1), 0.5f);

  EXPECT_DOUBLE_EQ(mapped(2.5, {0, 10}, {100, 200}), 125);
  EXPECT_DOUBLE_EQ(mappedInverted(3, {3, 9}, {-1, 1}), 1);
  EXPECT_DOUBLE_EQ(mappedInverted(9, {3, 9}, {-1, 1}), -1);
  // Halfway is measured between logarithms: 1, 2 and 3 for 10, 100 and 1000.
  EXPECT_DOUBLE_EQ(mappedLog10(100, {10, 1000}, {0, 1}), 0.5);
  EXPECT_EQ(mappedLog10(-1, {10, 1000}, {0, 1}), 0);         // not a number becomes 0
  EXPECT_EQ(mappedLog10(0, {10, 1000}, {0, 1}), -INFINITY);  // infinities stay
  // The middle of an exponential map is the geometric mean, about 632, not the arithmetic one.
  EXPECT_NEAR(mappedExp(0.5, {0, 1}, {20, 20000}), std::sqrt(20.0 * 20000.0), 1e-6);
}

TEST(RangeMapping, IntegersMapWithExactDifferences) {
  EXPECT_DOUBLE_EQ(mapped(64, {0, 127}, {0, 1}), 64.0 / 127.0);
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  // max − min does not fit in int64_t, so a signed subtraction would overflow here.
  EXPECT_DOUBLE_EQ(mapped(max, {min, max}, {0, 1}), 1.0);
  EXPECT_DOUBLE_EQ(mapped(min, {min, max}, {0, 1}), 0.0);
}

TEST(Downsampling, AveragesPairsAtTheDecimation) {
  std::vector<float> ten(10);
  std::iota(ten.begin(), ten.end(), 0.0f);
  // The decimation is 10 / 5 = 2 and the output has (10 − 2) / 2 = 4 values, one fewer than asked
  // for; the pair 8, 9 is not used.
  EXPECT_EQ(downsampled(ten, 5), (std::vector<float>{0.5f, 2.5f, 4.5f, 6.5f}));
  // The decimation is 10, and 998 / 10 is cut to 99.
  EXPECT_EQ(downsampled(std::vector<float>(1000, 1.0f), 100).size(), 99u);
  EXPECT_EQ(downsampled(ten, 10).size(), 8u);
  EXPECT_EQ(downsampled({3.0f, 5.0f, 7.0f, 9.0f}, 2), (std::vector<float>{4.0f}));
  EXPECT_TRUE(downsampled({3.0f, 5.0f}, 1).empty());  // (2 − 2) / 2 outputs
}

// A count of 0 would divide by zero, a count above the input size would give a decimation of 0,
// and a single sample has no pair to average.
TEST(Downsampling, OutOfRangeCountsGiveNothing) {
  std::vector<float> ten(10, 1.0f);
  EXPECT_TRUE(downsampled(ten, 0).empty());
  EXPECT_TRUE(downsampled(ten, 11).empty());
  EXPECT_TRUE(downsampled({1.0f}, 1).empty());
  EXPECT_TRUE(downsampled({}, 1).empty());
}
