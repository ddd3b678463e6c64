/*
 * Compares formatted dates with the C library's own breakdown of the same moment, and checks that
 * the temporary directory can be overridden and put back. The override outlasts the call that sets
 * it, so the second test clears it before ending.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TemporaryDirectory.h"

using namespace platform::foundation;

TEST(DateFormatterTests, FillsTheFieldsInLocalTimeAndCopiesTheRest) {
  const double moment = 1'700'000'123.75;  // the fraction is dropped
  const auto seconds = static_cast<std::time_t>(1'700'000'123);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Built from localtime_r, so the test holds in whatever time zone it runs; tm_year counts from
  // 1900 and tm_mon from 0.
  const std::string expected =
      fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}.caf", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  EXPECT_EQ(DateFormatter("yyyy-MM-dd HH-mm-ss.caf").string(moment), expected);
  EXPECT_EQ(DateFormatter("no fields").string(moment), "no fields");
}

TEST(TemporaryDirectoryTests, EndsInASlashAndCanBeMovedForTests) {
  const std::string standard = NSTemporaryDirectory();
  ASSERT_FALSE(standard.empty());
  EXPECT_EQ(standard.back(), '/');
  setTemporaryDirectory("/somewhere/else");
  EXPECT_EQ(NSTemporaryDirectory(), "/somewhere/else/");
  setTemporaryDirectory(std::nullopt);
  EXPECT_EQ(NSTemporaryDirectory(), standard);
}
