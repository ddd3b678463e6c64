/*
 * Checks AXError as a value: its texts for known and unknown codes, its behaviour when thrown,
 * compared and hashed, and its conversion to and from NSError. The tests build errors directly
 * from codes and need no accessibility store. Both the named constants and the bare numbers are
 * used, so a constant with a wrong value would fail a comparison.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <unordered_set>

#include "AXLayer/AXError.h"

using AXLayer::AXError;
using platform::foundation::NSError;

namespace {

TEST(AXErrorText, EveryCodeHasItsNameAndOthersAreUnknown) {
  // The named codes run without a gap from -25200 down to -25214, plus 0. The last two rows sit
  // just outside that run, one at each end, and 1 stands for the positive codes.
  const std::pair<int32_t, const char*> table[] = {
      {0, "Success"},
      {-25200, "Failure"},
      {-25201, "IllegalArgument"},
      {-25202, "InvalidUIElement"},
      {-25203, "InvalidUIElementObserver"},
      {-25204, "CannotComplete"},
      {-25205, "AttributeUnsupported"},
      {-25206, "ActionUnsupported"},
      {-25207, "NotificationUnsupported"},
      {-25208, "NotImplemented"},
      {-25209, "NotificationAlreadyRegistered"},
      {-25210, "NotificationNotRegistered"},
      {-25211, "APIDisabled"},
      {-25212, "NoValue"},
      {-25213, "ParameterizedAttributeUnsupported"},
      {-25214, "NotEnoughPrecision"},
      {1, "<Unknown>"},
      {-25215, "<Unknown>"},
      {-25199, "<Unknown>"},
  };
  for (auto [code, name] : table) {
    AXError error(code);
    EXPECT_EQ(error.codeName(), name) << code;
    EXPECT_EQ(error.description(), std::string("AXError.") + name);
    // what() returns a C string, so the text is compared and not the pointer.
    EXPECT_STREQ(error.what(), error.description().c_str());
    // Formatting through fmt must give the same text as description().
    EXPECT_EQ(fmt::format("failed: {}", error), "failed: AXError." + std::string(name));
  }
}

TEST(AXErrorValue, IsThrownAndCaughtAsItselfAndComparesByCode) {
  try {
    throw AXError(AXLayer::kAXErrorNoValue);
  } catch (const std::exception& e) {
    // Caught through the base class, so what() has to be overridden for the name to appear.
    EXPECT_STREQ(e.what(), "AXError.NoValue");
  }
  try {
    throw AXError(-25202);
  } catch (const AXError& e) {
    EXPECT_EQ(e, AXError(AXLayer::kAXErrorInvalidUIElement));
    // An error also compares with a bare code, which lets callers test against a constant without
    // building an AXError.
    EXPECT_EQ(e, -25202);
    EXPECT_NE(e, AXError(-25212));
  }
  // Equal codes must hash alike: the two -25212 entries collapse into one, which leaves 2 of the
  // 3.
  std::unordered_set<AXError> set{AXError(-25212), AXError(-25212), AXError(0)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(AXErrorValue, ConvertsToAndFromTheErrorObject) {
  NSError object = AXError(-25212).errorObject();
  EXPECT_EQ(object, (NSError{"ApplicationServices.AXError", -25212, {}}));
  EXPECT_EQ(AXError::fromErrorObject(object), AXError(-25212));
  // The domain decides as well as the code: the same -25212 under another domain gives nothing.
  EXPECT_EQ(AXError::fromErrorObject({"NSCocoaErrorDomain", -25212, {}}), std::nullopt);
  // A code without a name is still accepted; only the domain and the width of the code are
  // checked.
  EXPECT_EQ(AXError::fromErrorObject({"ApplicationServices.AXError", 7, {}}), AXError(7));
  // The low 32 bits of 1 << 40 are all zero, so a plain narrowing would turn this code into 0,
  // "Success".
  EXPECT_EQ(AXError::fromErrorObject({"ApplicationServices.AXError", int64_t{1} << 40, {}}),
            std::nullopt)
      << "a code wider than 32 bits is no accessibility code";
}

}  // namespace
