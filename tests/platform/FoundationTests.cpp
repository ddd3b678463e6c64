#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform::foundation;

TEST(Bundle, MainCarriesTheProjectVersionAndOtherBundlesOnlyWhereInstalled) {
  EXPECT_EQ(Bundle::main()->stringForInfoKey("CFBundleShortVersionString"), BRINDLEMOOR_VERSION);

  EXPECT_EQ(Bundle::atPath("/Applications/Logic Pro X.app"), nullptr);
  Bundle::install("/Applications/Logic Pro X.app",
                  InfoDictionary{{"CFBundleIdentifier", std::string("com.apple.logic10")},
                                 {"CFBundleShortVersionString", 10.5}});
  auto logic = Bundle::atPath("/Applications/Logic Pro X.app");
  ASSERT_NE(logic, nullptr);
  EXPECT_EQ(logic->bundleIdentifier(), "com.apple.logic10");
  // A number is not text.
  EXPECT_EQ(logic->stringForInfoKey("CFBundleShortVersionString"), std::nullopt);
  Bundle::uninstall("/Applications/Logic Pro X.app");
  EXPECT_EQ(Bundle::atPath("/Applications/Logic Pro X.app"), nullptr);
}

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { fm().setRootDirectory(root_.string()); }
  void TearDown() override { fm().reset(); }
  static FileManager& fm() { return FileManager::defaultManager(); }
  testsupport::TemporaryFolder root_{"fm"};
};

TEST_F(FileManagerTest, RootHoldsTheDiskAndHomeIsInsideIt) {
  EXPECT_EQ(fm().userLibraryDirectory(), "/Users/brindlemoor/Library");
  const std::string agent = fm().userLibraryDirectory() + "/LaunchAgents/a.plist";
  EXPECT_FALSE(fm().fileExistsAtPath(agent));
  ASSERT_TRUE(fm().createFileAtPath(agent, "x"));
  EXPECT_TRUE(
      std::filesystem::exists(root_.path() / "Users/brindlemoor/Library/LaunchAgents/a.plist"));
  EXPECT_EQ(fm().contentsAtPath(agent), "x");
  EXPECT_EQ(fm().removeItemAtPath(agent), std::nullopt);
  EXPECT_FALSE(fm().fileExistsAtPath(agent));
  // Removing what is gone is an error, as on the platform.
  EXPECT_NE(fm().removeItemAtPath(agent), std::nullopt);

  fm().setHomeDirectory("/home/someone");
  EXPECT_EQ(fm().homeDirectory(), "/home/someone");
}

// One file or the link itself goes; a folder, even an empty one, stays.
TEST_F(FileManagerTest, RemovingAFileNeverRemovesAFolder) {
  ASSERT_TRUE(fm().createFileAtPath("/music/song.wav", "keep"));
  ASSERT_TRUE(fm().createDirectoryAtPath("/empty"));
  ASSERT_TRUE(fm().createFileAtPath("/out.wav", "ours"));
  std::filesystem::create_symlink(root_.path() / "music", root_.path() / "shortcut");
  EXPECT_EQ(fm().removeFileAtPath("/music"), "\"music\" is not a file; it was not removed.");
  EXPECT_EQ(fm().removeFileAtPath("/empty"), "\"empty\" is not a file; it was not removed.");
  EXPECT_EQ(fm().removeFileAtPath("/shortcut"), std::nullopt);
  EXPECT_EQ(fm().removeFileAtPath("/out.wav"), std::nullopt);
  EXPECT_EQ(fm().removeFileAtPath("/out.wav"),
            "\"out.wav\" couldn't be removed because it doesn't exist.");
  EXPECT_EQ(fm().contentsAtPath("/music/song.wav"), "keep");
  EXPECT_TRUE(fm().fileExistsAtPath("/empty"));
  EXPECT_FALSE(std::filesystem::is_symlink(root_.path() / "shortcut"));
}

TEST_F(FileManagerTest, InjectedErrorFailsTheChangeAndKeepsTheFile) {
  ASSERT_TRUE(fm().createDirectoryAtPath("/Applications/Brindlemoor.app"));
  fm().injectError("/Applications/Brindlemoor.app", "Permission denied");
  EXPECT_EQ(fm().removeItemAtPath("/Applications/Brindlemoor.app"), "Permission denied");
  EXPECT_TRUE(fm().fileExistsAtPath("/Applications/Brindlemoor.app"));
  EXPECT_EQ(fm().calls(), (std::vector<std::string>{"mkdir /Applications/Brindlemoor.app",
                                                    "remove /Applications/Brindlemoor.app"}));
}

TEST_F(FileManagerTest, TheRecordOfCallsKeepsOnlyTheRecentOnes) {
  for (std::size_t i = 0; i < 3 * FileManager::maxRecordedCalls; ++i)
    fm().createFileAtPath("/f" + std::to_string(i), "");
  const auto calls = fm().calls();
  EXPECT_LE(calls.size(), FileManager::maxRecordedCalls);
  EXPECT_EQ(calls.back(), "create /f" + std::to_string(3 * FileManager::maxRecordedCalls - 1));
}

TEST_F(FileManagerTest, AFailedCopyNamesItsCause) {
  ASSERT_TRUE(fm().createFileAtPath("/a.txt", "a"));
  ASSERT_TRUE(fm().createFileAtPath("/b.txt", "b"));
  struct Case {
    std::string from, to;
    int64_t code;
  };
  for (const auto& c : std::vector<Case>{{"/a.txt", "/b.txt", 516},
                                         {"/missing.txt", "/c.txt", 260},
                                         {"/a.txt", "/no/such/folder/c.txt", 4}}) {
    auto error = fm().copyItem(c.from, c.to);
    ASSERT_TRUE(error) << c.from << " → " << c.to;
    EXPECT_EQ(error->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error->code, c.code) << error->localizedDescription();
    EXPECT_EQ(fm().copyItemAtPath(c.from, c.to), error->localizedDescription());
  }
  EXPECT_EQ(fm().contentsAtPath("/b.txt"), "b");
  EXPECT_EQ(fm().copyItem("/a.txt", "/c.txt"), std::nullopt);
  EXPECT_EQ(fm().contentsAtPath("/c.txt"), "a");
}

TEST(NotificationCenter, CallsObserversOfTheNameInOrderAndAllowsRemovalWhilePosting) {
  platform::foundation::NotificationCenter center;
  std::vector<std::string> calls;
  platform::foundation::NotificationCenter::Token second = 0;
  center.addObserver("activate", [&](const auto& n) {
    calls.push_back("first " + n.userInfo.at("pid"));
    center.removeObserver(second);
  });
  second = center.addObserver("activate", [&](const auto&) { calls.push_back("second"); });
  center.addObserver("other", [&](const auto&) { calls.push_back("other"); });
  center.post({"activate", {{"pid", "7"}}});
  EXPECT_EQ(calls, std::vector<std::string>{"first 7"});
  EXPECT_EQ(center.observerCount(), 2u);
}
