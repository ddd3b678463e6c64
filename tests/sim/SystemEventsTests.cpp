// "System Events" through the script engine: the mute/solo script walking the
// simulated Logic Pro, and the login-item scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "application/MuteSoloScript.h"
#include "platform/foundation/AppleScript.h"
#include "sim/LoginItems.h"
#include "sim/SystemEvents.h"
#include "tests/sim/LogicProWalk.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace simtest;
using platform::foundation::AppleScriptErrorInfo;
using platform::foundation::NSAppleScript;
using ::testing::HasSubstr;

// The application's script that toggles Mute and then Solo of the first
// track, naming the mute checkbox by `muteWord`.
std::string muteSoloScript(const std::string& muteWord) {
  std::string source = Brindlemoor::muteSoloScriptSource(Brindlemoor::Language::english);
  const std::string english = "is \"Mute\")";
  source.replace(source.find(english), english.size(), "is \"" + muteWord + "\")");
  return source;
}

struct ScriptRun {
  std::optional<std::string> text;  // the result's text
  std::optional<std::string> description;
  std::optional<AppleScriptErrorInfo> error;
};

ScriptRun run(const std::string& source) {
  ScriptRun out;
  auto script = NSAppleScript::initWithSource(source);
  EXPECT_TRUE(script);
  auto result = script->executeAndReturnError(&out.error);
  if (result) {
    out.text = result->stringValue();
    out.description = result->description();
  }
  return out;
}

class SystemEventsSim : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    sim::SystemEvents::install();
  }
  void TearDown() override {
    sim::SystemEvents::uninstall();
    DesktopFixture::TearDown();
  }
};

TEST_F(SystemEventsSim, MuteSoloScriptTogglesTheFirstTrackAndRestoresTheScrollBar) {
  sim::LogicProOptions options;
  options.tracksScrollPosition = 0.4;
  launch(options);
  ScriptRun first = run(muteSoloScript("Mute"));
  ASSERT_FALSE(first.error) << first.error->description();
  EXPECT_EQ(first.text, "succes");
  EXPECT_EQ(logic->firstTrack(), (sim::TrackState{true, true}));
  EXPECT_EQ(logic->tracks().at(1), sim::TrackState{});
  EXPECT_DOUBLE_EQ(logic->tracksScrollPosition(), 0.4);

  // With the Inspector hidden the tracks area is another group of the window.
  logic->quit();
  options.inspectorShown = false;
  launch(options);
  EXPECT_EQ(run(muteSoloScript("Mute")).text, "succes");
  EXPECT_EQ(logic->firstTrack(), (sim::TrackState{true, true}));
}

TEST_F(SystemEventsSim, EachLanguageAnswersToItsOwnMuteWord) {
  const std::pair<sim::Language, std::string> cases[] = {
      {sim::Language::english, "Mute"},  {sim::Language::french, "Muet\u00a0"},
      {sim::Language::german, "Mute"},   {sim::Language::spanish, "Silenciar"},
      {sim::Language::japanese, "Mute"}, {sim::Language::chinese, "Mute"},
      {sim::Language::korean, "Mute"},
  };
  for (const auto& [language, word] : cases) {
    sim::LogicProOptions options;
    options.language = language;
    launch(options);
    EXPECT_EQ(run(muteSoloScript(word)).text, "succes") << sim::languageName(language);
    EXPECT_TRUE(logic->firstTrack().mute) << sim::languageName(language);
  }
  // The French word without its no-break space is not Logic Pro's.
  sim::LogicProOptions french;
  french.language = sim::Language::french;
  launch(french);
  EXPECT_EQ(run(muteSoloScript("Muet")).text, "fail");
  EXPECT_FALSE(logic->firstTrack().mute);
}

TEST_F(SystemEventsSim, AMissingCheckboxOrScrollBarAnswersFailWithoutClicking) {
  launch();
  EXPECT_EQ(run(muteSoloScript("Muet\u00a0")).text, "fail");
  EXPECT_EQ(logic->firstTrack(), sim::TrackState{});

  for (sim::Part missing : {sim::Part::soloCheckbox, sim::Part::scrollBar}) {
    sim::LogicProOptions options;
    options.failures = {{missing, ax::Call::copyAttributeValue, ax::kAXErrorInvalidUIElement}};
    launch(options);
    ScriptRun outcome = run(muteSoloScript("Mute"));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.text, "fail");
    EXPECT_EQ(logic->firstTrack(), sim::TrackState{});
  }
}

TEST_F(SystemEventsSim, NoMainWindowIsAnExecutionError) {
  sim::LogicProOptions options;
  options.tracksWindows = 0;
  launch(options);
  ScriptRun outcome = run(muteSoloScript("Mute"));
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.text);
  EXPECT_EQ(outcome.error->number, -1719);
  EXPECT_EQ(outcome.error->appName, "System Events");
  EXPECT_THAT(outcome.error->briefMessage,
              HasSubstr("window 1 of application process \"Logic Pro X\""));

  logic->quit();
  outcome = run(muteSoloScript("Mute"));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->number, -1728);
}

TEST_F(SystemEventsSim, ProcessesAndElementsAnswerTheirProperties) {
  launch();
  const char* source = R"(tell application "System Events"
    tell process "Logic Pro X"
        set w to 1st window whose value of attribute "AXMain" is true
        return {frontmost, name of w, description of group 2 of group 3 of w, value of attribute "AXRole" of w, exists menu bar 1, exists group 9 of w}
    end tell
end tell)";
  ScriptRun outcome = run(source);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.description,
            "<NSAppleEventDescriptor: [ true, \"Untitled - Tracks\", \"Tracks\", \"AXWindow\", "
            "true, false ]>");
}

TEST_F(SystemEventsSim, ScriptsRunOnTwoThreadsAtOnce) {
  launch();
  auto script = NSAppleScript::initWithSource(muteSoloScript("Mute"));
  auto worker = [&] {
    for (int i = 0; i < 10; ++i) {
      std::optional<AppleScriptErrorInfo> error;
      auto result = script->executeAndReturnError(&error);
      ASSERT_TRUE(result) << error->description();
      EXPECT_EQ(result->stringValue(), "succes");
    }
  };
  std::thread first(worker), second(worker);
  first.join();
  second.join();
  // Twenty toggles of each.
  EXPECT_EQ(logic->firstTrack(), sim::TrackState{});
}

// --- Login items ---

class LoginItemsSim : public SystemEventsSim {
 protected:
  void SetUp() override {
    SystemEventsSim::SetUp();
    files().setRootDirectory(root.string());
  }
  void TearDown() override {
    files().reset();
    SystemEventsSim::TearDown();
  }
  static platform::foundation::FileManager& files() {
    return platform::foundation::FileManager::defaultManager();
  }
  testsupport::TemporaryFolder root{"sim-login"};
};

constexpr const char* kList =
    "tell application \"System Events\" to get the name of every login item";
constexpr const char* kAdd =
    "tell application \"System Events\" to make login item at end with properties "
    "{path:\"/Applications/Brindlemoor.app\", hidden:false}";
constexpr const char* kDelete =
    "tell application \"System Events\" to delete login item \"Brindlemoor\"";

TEST_F(LoginItemsSim, AddListAndDelete) {
  EXPECT_EQ(run(kList).description, "<NSAppleEventDescriptor: [ ]>");
  ScriptRun added = run(kAdd);
  ASSERT_FALSE(added.error) << added.error->description();
  EXPECT_EQ(run(kList).description, "<NSAppleEventDescriptor: [ \"Brindlemoor\" ]>");
  EXPECT_TRUE(
      files().fileExistsAtPath("/Users/brindlemoor/Library/Preferences/"
                               "com.apple.loginitems.json"));
  EXPECT_EQ(sim::LoginItems::list(),
            (std::vector<sim::LoginItem>{{"Brindlemoor", "/Applications/Brindlemoor.app", false}}));

  ScriptRun deleted = run(kDelete);
  EXPECT_FALSE(deleted.error);
  EXPECT_EQ(run(kList).description, "<NSAppleEventDescriptor: [ ]>");

  ScriptRun again = run(kDelete);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->number, -1728);
  EXPECT_EQ(again.error->message,
            "System Events got an error: Can't get login item \"Brindlemoor\" of application "
            "\"System Events\".");
}

TEST_F(LoginItemsSim, ADamagedListIsAnErrorAndStaysAsItWas) {
  const std::string path = sim::LoginItems::filePath();
  ASSERT_TRUE(files().createFileAtPath(path, "{not a list"));
  EXPECT_TRUE(run(kList).error);
  EXPECT_TRUE(run(kAdd).error);
  EXPECT_EQ(files().contentsAtPath(path), "{not a list");
}

}  // namespace
