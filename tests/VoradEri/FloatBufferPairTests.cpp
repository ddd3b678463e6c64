/*
 * Checks that makeFloatBufferPair fills two separate arrays and that a count it can't serve yields
 * two null pointers. Each pair goes back through freeFloatBufferPair, the empty ones included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "VoradEri/Internals/Utilities/FloatBufferPair.h"

using namespace VoradEri;

TEST(FloatBufferPair, TwoSeparateArraysFilledAsAsked) {
  auto same = makeFloatBufferPair(512, 0.25f);
  ASSERT_NE(same.realp, nullptr);
  ASSERT_NE(same.imagp, nullptr);
  EXPECT_NE(same.realp, same.imagp);
  EXPECT_TRUE(std::all_of(same.realp, same.realp + 512, [](float v) { return v == 0.25f; }));
  EXPECT_TRUE(std::all_of(same.imagp, same.imagp + 512, [](float v) { return v == 0.25f; }));
  same.realp[511] = 9;  // each array is writable to its end
  same.imagp[511] = 9;
  freeFloatBufferPair(same);

  auto split = makeFloatBufferPair(3, 1.0f, -1.0f);
  EXPECT_EQ(std::vector<float>(split.realp, split.realp + 3), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(std::vector<float>(split.imagp, split.imagp + 3), (std::vector<float>{-1, -1, -1}));
  freeFloatBufferPair(split);
}

TEST(FloatBufferPair, CountsOutOfRangeGiveAnEmptyPair) {
  // Zero has nothing to allocate. At four bytes a float, 2^61 floats need 2^63 bytes, and SIZE_MAX
  // floats overflow size_t, so the size has to be checked before it is multiplied.
  for (std::size_t count : {std::size_t{0}, std::size_t{1} << 61, SIZE_MAX}) {
    auto pair = makeFloatBufferPair(count, 1.0f);
    EXPECT_EQ(pair.realp, nullptr) << count;
    EXPECT_EQ(pair.imagp, nullptr) << count;
    freeFloatBufferPair(pair);
  }
}
