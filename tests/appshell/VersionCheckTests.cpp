/*
 * Tests the version check without any window or controller: how the server's document is fetched
 * and decoded, and how its version compares with the running and the skipped one. A test sets the
 * reply, the running version or the skipping setting, calls compareVersions() or
 * fetchLatestVersionInfo() directly, and checks the result and the log lines. The transport, main
 * bundle and settings store are process-wide, so the fixture restores them after each test.
 */
#include <gtest/gtest.h>

#include "application/VersionCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URLText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"

using namespace Brindlemoor;
using platform::foundation::Bundle;
using platform::foundation::InfoDictionary;
using platform::foundation::URLFetch;
using platform::foundation::UserDefaults;
using platform::log::Channel;

namespace {

// A version server answering `body` (none: unreachable), a running version and
// an in-memory settings store.
class VersionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDefaults_ = UserDefaults::setStandard(UserDefaults::inMemory());
    // Reads body at each request, so assigning to it is enough to change the next reply. It
    // captures the fixture, which is why TearDown has to take the transport away before the
    // fixture is destroyed.
    platform::foundation::setURLTransport([this](const std::string&) {
      return body ? URLFetch{*body, ""} : URLFetch{std::nullopt, "offline"};
    });
    setRunningVersion("1.5");
  }
  void TearDown() override {
    platform::foundation::resetURLText();
    Bundle::setMain(nullptr);
    UserDefaults::setStandard(previousDefaults_);
  }
  // Without a version the bundle still exists but lacks the key, which is the case of a running
  // application that cannot tell its own version.
  static void setRunningVersion(std::optional<std::string> version) {
    InfoDictionary info;
    if (version) info["CFBundleShortVersionString"] = *version;
    Bundle::setMain(std::make_shared<Bundle>("/Applications/Brindlemoor.app", info));
  }
  // Joins the text in without escaping, so a version with a quote or backslash would break the
  // JSON. "1.6" gives a document with version 1.6 and the notes "Notes".
  static std::string document(const std::string& version) {
    return R"({"version":")" + version + R"(","releaseNotes":"Notes"})";
  }

  std::optional<std::string> body;
  std::shared_ptr<UserDefaults> previousDefaults_;
};

}  // namespace

// The running version is 1.5 throughout. Skipping "1.60" also skips 1.6, since both read as the
// number 1.6, while 1.6.1 is no number and needs the identical text. Any version other than the
// running one counts as an update, as the last case shows with the lower 1.4.
TEST_F(VersionCheckTest, ComparesFetchedRunningAndSkippedVersions) {
  struct Case {
    std::string fetched;
    std::optional<std::string> skipping;  // none: the setting is absent
    VersionComparison expected;
  } cases[] = {
      {"1.5", "", VersionComparison::upToDate},
      {"1.6", "", VersionComparison::updateAvailable},
      {"1.6", std::nullopt, VersionComparison::updateAvailable},
      {"1.6", "1.6", VersionComparison::skipped},
      {"1.6", "1.60", VersionComparison::skipped},
      {"1.6", "1.7", VersionComparison::updateAvailable},
      // Neither parses as a number: only an equal, non-empty text skips.
      {"1.6.1", "", VersionComparison::updateAvailable},
      {"1.6.1", "1.6.1", VersionComparison::skipped},
      {"1.6.1", "1.6.2", VersionComparison::updateAvailable},
      {"1.4", "", VersionComparison::updateAvailable},
  };
  for (const auto& c : cases) {
    body = document(c.fetched);
    if (c.skipping) {
      UserDefaults::standard()->setObject(*c.skipping, "skippingVersion");
    } else {
      // The store lives for the whole loop, so the value from the case before has to be removed to
      // make the setting absent.
      UserDefaults::standard()->removeObjectForKey("skippingVersion");
    }
    EXPECT_EQ(compareVersions(), c.expected) << c.fetched << " / " << c.skipping.value_or("absent");
  }
}

// One capture covers three comparisons in a row: 1.6 skipped, 1.6 no longer skipped, and 1.5 equal
// to the running version. The texts are compared whole and in order, so each outcome must log
// exactly one line.
TEST_F(VersionCheckTest, LogsEachOutcome) {
  platform::log::LogCapture capture;
  body = document("1.6");
  UserDefaults::standard()->setObject("1.6", "skippingVersion");
  compareVersions();
  UserDefaults::standard()->setObject("", "skippingVersion");
  compareVersions();
  body = document("1.5");
  compareVersions();
  EXPECT_EQ(capture.messages(Channel::nslog),
            (std::vector<std::string>{
                "Brindlemoor is not up to date, but skipping verion 1.6",
                "Brindlemoor is not up to date, current version is 1.5, latest version is 1.6",
                "Brindlemoor version is up to date"}));
}

// A failure logs its particular cause and then the general line. In the last case the document is
// good and the running version is missing, so only the general line appears. A missing
// releaseNotes member or a version given as a number spoils the document just as text that is no
// JSON does.
TEST_F(VersionCheckTest, FailuresAreLoggedAndAnswerFailed) {
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> running;
    std::vector<std::string> log;
  } cases[] = {
      {std::nullopt,
       "1.5",
       {"Unable to reach server for latest version info", "Error comparing versions"}},
      {"not json", "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      {R"({"version":"1.6"})",
       "1.5",
       {"Error parsing version info JSON", "Error comparing versions"}},
      {R"({"version":1.6,"releaseNotes":""})",
       "1.5",
       {"Error parsing version info JSON", "Error comparing versions"}},
      {R"(["1.6"])", "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      // A version text that is no version.
      {document("."), "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      {document("10."), "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      {document("abc"), "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      {document(""), "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      {document("1..6"), "1.5", {"Error parsing version info JSON", "Error comparing versions"}},
      {document("1.6"), std::nullopt, {"Error comparing versions"}},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the lines of earlier cases out of the exact comparison.
    platform::log::LogCapture capture;
    body = c.body;
    setRunningVersion(c.running);
    EXPECT_EQ(compareVersions(), VersionComparison::failed) << c.body.value_or("offline");
    EXPECT_EQ(capture.messages(Channel::nslog), c.log) << c.body.value_or("offline");
  }
}

TEST_F(VersionCheckTest, DecodesTheDocumentIgnoringOtherMembers) {
  body = R"({"releaseNotes":"Fixes","extra":1,"version":"2.0"})";
  EXPECT_EQ(fetchLatestVersionInfo(), (LatestVersionInfo{"2.0", "Fixes"}));
  // The whole list is compared, so this also checks that decoding took a single request.
  EXPECT_EQ(platform::foundation::requestedURLs(), std::vector<std::string>{versionCheckURL});
  // The server answers a plain secure GET of this path, nothing else.
  const std::string url = versionCheckURL;
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/brindlemoor-version-check")) << url;
  EXPECT_EQ(url.find('?'), std::string::npos) << url;
}

// Needs no fixture, as the answer depends on the two texts alone. Numbers are compared by value,
// so "2" matches "2.0"; "2.0.0" is not a number, and as text it differs from "2".
TEST(VersionSkipping, EmptySkipsNothingAndNumbersCompareAsNumbers) {
  EXPECT_FALSE(versionCountsAsSkipped("", ""));
  EXPECT_FALSE(versionCountsAsSkipped("x", ""));
  EXPECT_TRUE(versionCountsAsSkipped("2", "2.0"));
  EXPECT_FALSE(versionCountsAsSkipped("2", "2.0.0"));
  // A trailing space keeps the first text from being a number, and the texts are not equal either.
  EXPECT_FALSE(versionCountsAsSkipped("1.5 ", "1.5"));
  // Texts that only a lenient number reader would take for numbers.
  EXPECT_FALSE(versionCountsAsSkipped("10", "10."));
  EXPECT_FALSE(versionCountsAsSkipped("0.5", ".5"));
  EXPECT_FALSE(versionCountsAsSkipped("1.5", "+1.5"));
  EXPECT_FALSE(versionCountsAsSkipped("100", "1e2"));
  EXPECT_FALSE(versionCountsAsSkipped("1", "0x1"));
}

TEST_F(VersionCheckTest, TheFetchHasADeadlineAndASizeLimit) {
  body = document("1.6");
  fetchLatestVersionInfo();
  auto requests = platform::foundation::requests();
  // Asserted because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  // A few seconds at most on the main thread, and a few hundred kilobytes.
  EXPECT_GT(requests[0].limits.deadlineSeconds, 0);
  EXPECT_LE(requests[0].limits.deadlineSeconds, 10);
  EXPECT_GE(requests[0].limits.maxBytes, 1024u);
  EXPECT_LE(requests[0].limits.maxBytes, 1024u * 1024u);

  // A reply past the limit is a server that could not be reached.
  platform::log::LogCapture capture;
  // The filler alone is as long as the limit, so the JSON around it takes the reply over. The
  // document is otherwise well formed, which means only its size can make it fail. The transport
  // ignores limits, so the limit is applied to what it returns.
  body = R"({"version":"1.6","releaseNotes":")" +
         std::string(requests[0].limits.maxBytes, 'n') + R"("})";
  EXPECT_EQ(compareVersions(), VersionComparison::failed);
  EXPECT_EQ(capture.messages(Channel::nslog),
            (std::vector<std::string>{"Unable to reach server for latest version info",
                                      "Error comparing versions"}));
}
