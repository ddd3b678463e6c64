#include <gtest/gtest.h>

#include "VoradEri/Internals/Utilities/ComponentDescriptions.h"
#include "VoradEri/Internals/Utilities/LibraryConstants.h"

using namespace VoradEri;

TEST(FourCC, FirstByteIsMostSignificant) {
  EXPECT_EQ(fourCC("VrdE"), 0x56726445u);
  EXPECT_EQ(fourCC("aumu"), 0x61756D75u);
  EXPECT_EQ(fourCC(std::string_view("\xff\xfe\x01\x00", 4)), 0xFFFE0100u);  // bytes are unsigned
  EXPECT_EQ(fourCC("abc"), 0u);
  EXPECT_EQ(fourCC("abcde"), 0u);
  EXPECT_EQ(fourCC(""), 0u);
}

TEST(ComponentDescriptions, CarryTypeSubtypeManufacturerAndFlags) {
  struct Case {
    AudioComponentDescription made;
    AudioComponentDescription expected;
  };
  const Case cases[] = {
      {instrumentDescription("samp"), {0x61756D75, 0x73616D70, 0x56726445, 2, 0}},
      {componentDescription(1, 2), {1, 2, 0x56726445, 2, 0}},
      {appleEffectDescription(fourCC("dely")), {0x61756678, fourCC("dely"), 0x6170706C, 0, 0}},
      {musicEffectDescription(7), {0x61756D66, 7, 0x56726445, 2, 0}},
      {effectDescription("revb"), {0x61756D66, fourCC("revb"), 0x56726445, 2, 0}},
      {mixerDescription("mixr"), {0x61756D78, fourCC("mixr"), 0x56726445, 2, 0}},
      {generatorDescription("oscl"), {0x6175676E, fourCC("oscl"), 0x56726445, 2, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.made, c.expected) << std::hex << c.expected.componentSubType;
  }
}

TEST(LibraryConstants, StatusBytesAndParameterFlags) {
  EXPECT_EQ(noteOnStatusByte, 0x90);
  EXPECT_EQ(noteOffStatusByte, 0x80);
  EXPECT_EQ(parameterDefaultFlags, 0xC2000000u);
  EXPECT_EQ(getParameterDefaultFlags(), parameterDefaultFlags);
}
