/*
 * Runs modal alerts against recorders that answer in place of a person: the innermost living
 * recorder notes the alert and supplies what runModal() returns, and an alert run off the main
 * thread is fatal and goes unrecorded.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/appkit/Alert.h"
#include "platform/log/Fatal.h"

using namespace platform::appkit;

TEST(AppKitAlert, RecorderSeesEachAlertAndAnswers) {
  AlertRecorder outer;
  {
    AlertRecorder inner([](const ShownAlert& alert) {
      return alert.buttons.size() == 2 ? alertSecondButtonReturn : alertFirstButtonReturn;
    });
    Alert alert;
    alert.messageText = "Brindlemoor";
    alert.informativeText = "Update?";
    alert.alertStyle = AlertStyle::informational;
    alert.addButton("Install");
    alert.addButton("Skip");
    EXPECT_EQ(alert.runModal(), alertSecondButtonReturn);
    ASSERT_EQ(inner.count(), 1u);
    EXPECT_EQ(
        inner.alerts()[0],
        (ShownAlert{"Brindlemoor", "Update?", {"Install", "Skip"}, AlertStyle::informational}));
  }
  // With the inner recorder gone the outer one answers again; an alert without added buttons shows
  // a single OK.
  Alert plain;
  EXPECT_EQ(plain.runModal(), alertFirstButtonReturn);
  ASSERT_EQ(outer.count(), 1u);
  EXPECT_EQ(outer.alerts()[0].buttons, std::vector<std::string>{"OK"});
  outer.clear();
  EXPECT_EQ(outer.count(), 0u);
}

TEST(AppKitAlert, RunningOffTheMainThreadIsFatal) {
  platform::ThrowingFatalErrors fatal;
  AlertRecorder alerts;
  bool stopped = false;
  std::thread([&] {
    // The exception must be caught inside the thread, since one that escapes it would end the
    // process.
    try {
      Alert().runModal();
    } catch (const platform::FatalErrorException&) {
      stopped = true;
    }
  }).join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(alerts.count(), 0u);
}
