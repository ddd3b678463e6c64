/*
 * Holds five string-valued vocabularies and one integer-valued one to the raw values their lookups
 * use. The table macros are expanded here into rows of case name and raw string, and expectTable
 * walks those rows beside the enum, taking the row index as the enum value. The remaining tests
 * pin fixed positions, near misses in lookup and hashing, which a walk over the table alone would
 * not settle.
 */
#include <gmock/gmock.h>

#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "AXLayer/AXNotification.h"
#include "AXLayer/Action.h"
#include "AXLayer/Attribute.h"
#include "AXLayer/Orientation.h"
#include "AXLayer/Role.h"
#include "AXLayer/Subrole.h"

using namespace AXLayer;

namespace {

struct Row {
  std::string caseName;
  std::string raw;
};

// The trailing comma lets a table macro expand straight into a braced list of rows. The case name
// is turned into text as spelled, so delete_ keeps its underscore and needs an exception.
#define AXLAYER_TEST_ROW(name, raw) Row{#name, raw},

// The raw string the naming rule gives a case: "AX" and the case name with
// its first letter upper-cased.
std::string byRule(std::string name) {
  // toupper takes a value in the range of unsigned char, hence the inner cast. The rule turns url
  // into AXUrl, which is why AXURL has to be listed as an exception.
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return "AX" + name;
}

// Every case follows the rule except the listed ones; every case round-trips
// through its raw string; raw strings are unique.
template <typename E>
void expectTable(const std::vector<Row>& rows, size_t count,
                 const std::map<std::string, std::string>& exceptions) {
  // The size checks are fatal so that the loop never casts an index beyond the last case. They
  // leave only this call, and the next vocabulary is still checked.
  ASSERT_EQ(rows.size(), count);
  ASSERT_EQ(allCases<E>().size(), count);
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    auto exception = exceptions.find(row.caseName);
    std::string expected = exception != exceptions.end() ? exception->second : byRule(row.caseName);
    EXPECT_EQ(row.raw, expected) << row.caseName;
    // Works only while the cases are numbered from 0 without gaps, in table order.
    E value = static_cast<E>(i);
    EXPECT_EQ(rawValue(value), row.raw);
    EXPECT_EQ(fromRawValue<E>(row.raw), value) << row.raw;
    EXPECT_TRUE(seen.insert(row.raw).second) << "duplicate " << row.raw;
  }
}

TEST(Vocabulary, EveryTableFollowsTheNamingRuleApartFromItsExceptions) {
  expectTable<Attribute>(
      {AXLAYER_ATTRIBUTE_TABLE(AXLAYER_TEST_ROW)}, 158,
      {{"url", "AXURL"}, {"rtfForRangeParameterized", "AXRTFForRangeParameterized"}});
  expectTable<Role>({AXLAYER_ROLE_TABLE(AXLAYER_TEST_ROW)}, 54, {});
  expectTable<Subrole>({AXLAYER_SUBROLE_TABLE(AXLAYER_TEST_ROW)}, 29,
                       {{"switchSubrole", "AXSwitch"}});
  expectTable<AXNotification>({AXLAYER_NOTIFICATION_TABLE(AXLAYER_TEST_ROW)}, 33,
                              {{"uiElementDestroyed", "AXUIElementDestroyed"}});
  expectTable<Action>({AXLAYER_ACTION_TABLE(AXLAYER_TEST_ROW)}, 11, {{"delete_", "AXDelete"}});
}

// Moving a case in both enum and table would still pass expectTable; these fixed numbers catch it.
// For example, handle at 53 is the last of 54 roles.
TEST(Vocabulary, CasesKeepTheirDeclaredOrder) {
  EXPECT_EQ(static_cast<int>(Attribute::role), 0);
  EXPECT_EQ(static_cast<int>(Attribute::childrenInNavigationOrder), 157);
  EXPECT_EQ(static_cast<int>(Role::handle), 53);
  EXPECT_EQ(static_cast<int>(Subrole::descriptionList), 28);
  EXPECT_EQ(static_cast<int>(Subrole::systemDialog), 10) << "the table reads down its columns";
  EXPECT_EQ(static_cast<int>(AXNotification::windowDeminiaturized), 11);
  EXPECT_EQ(static_cast<int>(AXNotification::announcementRequested), 32);
  EXPECT_EQ(static_cast<int>(Action::raise), 6);
}

TEST(Vocabulary, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(fromRawValue<Attribute>("AXURL"), Attribute::url);
  EXPECT_EQ(fromRawValue<Attribute>("AXUrl"), std::nullopt);
  EXPECT_EQ(fromRawValue<Subrole>("AXSwitch"), Subrole::switchSubrole);
  EXPECT_EQ(fromRawValue<AXNotification>("AXUIElementDestroyed"),
            AXNotification::uiElementDestroyed);
  EXPECT_EQ(fromRawValue<Role>("AXButton"), Role::button);
  for (const char* miss : {"axbutton", "AXBUTTON", "AXButton ", " AXButton", "", "Button"}) {
    EXPECT_EQ(fromRawValue<Role>(miss), std::nullopt) << '"' << miss << '"';
  }
  // The first case of both, not the no-match answer.
  EXPECT_EQ(fromRawValue<Role>("AXUnknown"), Role::unknown);
  EXPECT_EQ(fromRawValue<Subrole>("AXUnknown"), Subrole::unknown);
  // Each vocabulary knows only its own names.
  EXPECT_EQ(fromRawValue<Role>("AXPress"), std::nullopt);
  EXPECT_EQ(fromRawValue<Action>("AXPress"), Action::press);
}

TEST(Vocabulary, OrientationLooksUpByInteger) {
  EXPECT_EQ(rawValue(Orientation::unknown), 0);
  EXPECT_EQ(rawValue(Orientation::horizontal), 2);
  EXPECT_EQ(fromRawValue<Orientation>(1), Orientation::vertical);
  // 3 and -1 lie just outside the values 0 to 2.
  EXPECT_EQ(fromRawValue<Orientation>(3), std::nullopt);
  EXPECT_EQ(fromRawValue<Orientation>(-1), std::nullopt);
}

TEST(Vocabulary, CasesHash) {
  std::unordered_set<Role> roles{Role::window, Role::window, Role::button};
  EXPECT_EQ(roles.size(), 2u);
}

}  // namespace
