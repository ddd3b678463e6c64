#pragma once
// A simulated desktop with Logic Pro for the automation's tests: alerts and
// log lines recorded, time on a virtual clock, the key-up flag cleared.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "application/Action.h"
#include "application/AppleScript.h"
#include "application/KeyUpFlag.h"
#include "application/Language.h"
#include "platform/appkit/Alert.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "tests/sim/LogicProWalk.h"
#include "tests/support/Eventually.h"

namespace automationtest {

namespace ax = platform::ax;

inline sim::Language simLanguage(Brindlemoor::Language language) {
  return sim::allLanguages.at(static_cast<size_t>(language));
}

inline std::shared_ptr<Brindlemoor::Action> makeAction(Brindlemoor::ActionTarget target,
                                                       double value_1 = 0, double value_2 = 0) {
  return std::make_shared<Brindlemoor::Action>(target, nullptr, "", "", value_1, value_2);
}

// Polls `done` in real time while another thread works; false after 30 s
// (a busy machine holds threads back for seconds).
inline bool eventually(const std::function<bool()>& done) {
  return testsupport::eventually(done);
}

class AutomationFixture : public simtest::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    Brindlemoor::setKeyUp(false);
    clock->setAutoAdvance(true);
  }
  void TearDown() override {
    platform::dispatch::drainMainQueue();
    DesktopFixture::TearDown();
    Brindlemoor::setKeyUp(false);
  }

  // Runs the action as the hot-key road does, on this thread, with every
  // leave given; the key counts as released already unless `held`.
  bool perform(const Brindlemoor::Action& action, bool held = false) {
    Brindlemoor::setKeyUp(!held);
    return automation.performAction(action, "10.7.4", true, true, true);
  }

  // The informative texts of the alerts run so far, after running what was
  // posted to the main queue.
  std::vector<std::string> alertTexts() {
    platform::dispatch::drainMainQueue();
    std::vector<std::string> texts;
    for (const auto& alert : alerts.alerts()) texts.push_back(alert.informativeText);
    return texts;
  }

  // Client calls of one kind made since the last clearCalls.
  size_t calls(platform::ax::Call kind) {
    size_t count = 0;
    for (const auto& record : platform::ax::store().calls())
      if (record.call == kind) ++count;
    return count;
  }

  platform::dispatch::ScopedVirtualClock clock;
  platform::appkit::AlertRecorder alerts;
  platform::log::LogCapture log;
  Brindlemoor::AppleScript automation;
};

}  // namespace automationtest
