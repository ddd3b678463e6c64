/*
 * Clears the process-wide store and the shared workspace before and after each test, so
 * applications and elements added by one test are never seen by the next.
 */
#pragma once
// A fresh accessibility store and workspace per test.

#include <gtest/gtest.h>

#include "platform/appkit/Workspace.h"
#include "platform/ax/Accessibility.h"
#include "platform/ax/Store.h"

namespace axtest {

class AxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ax::store().reset();
    platform::appkit::Workspace::shared().reset();
  }
  void TearDown() override {
    platform::ax::store().reset();
    platform::appkit::Workspace::shared().reset();
  }
  platform::ax::Store& s = platform::ax::store();
};

}  // namespace axtest
