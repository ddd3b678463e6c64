/*
 * Pairs each notification's C++ name with the platform's string in one table, which the vocabulary
 * macro turns into the AXNotification type. Observer takes the string from rawValue() when it
 * subscribes and gets the typed value back through fromRawValue() when a notification arrives.
 */
#pragma once
// The accessibility notifications an Observer can subscribe to and receive.

#include <string_view>

#include "AXLayer/Vocabulary.h"

// clang-format off
#define AXLAYER_NOTIFICATION_TABLE(X) \
  X(mainWindowChanged, "AXMainWindowChanged") \
  X(focusedWindowChanged, "AXFocusedWindowChanged") \
  X(focusedUIElementChanged, "AXFocusedUIElementChanged") \
  X(applicationActivated, "AXApplicationActivated") \
  X(applicationDeactivated, "AXApplicationDeactivated") \
  X(applicationHidden, "AXApplicationHidden") \
  X(applicationShown, "AXApplicationShown") \
  X(windowCreated, "AXWindowCreated") \
  X(windowMoved, "AXWindowMoved") \
  X(windowResized, "AXWindowResized") \
  X(windowMiniaturized, "AXWindowMiniaturized") \
  X(windowDeminiaturized, "AXWindowDeminiaturized") \
  X(drawerCreated, "AXDrawerCreated") \
  X(sheetCreated, "AXSheetCreated") \
  X(uiElementDestroyed, "AXUIElementDestroyed") \
  X(valueChanged, "AXValueChanged") \
  X(titleChanged, "AXTitleChanged") \
  X(resized, "AXResized") \
  X(moved, "AXMoved") \
  X(created, "AXCreated") \
  X(layoutChanged, "AXLayoutChanged") \
  X(helpTagCreated, "AXHelpTagCreated") \
  X(selectedTextChanged, "AXSelectedTextChanged") \
  X(rowCountChanged, "AXRowCountChanged") \
  X(selectedChildrenChanged, "AXSelectedChildrenChanged") \
  X(selectedRowsChanged, "AXSelectedRowsChanged") \
  X(selectedColumnsChanged, "AXSelectedColumnsChanged") \
  X(rowExpanded, "AXRowExpanded") \
  X(rowCollapsed, "AXRowCollapsed") \
  X(selectedCellsChanged, "AXSelectedCellsChanged") \
  X(unitsChanged, "AXUnitsChanged") \
  X(selectedChildrenMoved, "AXSelectedChildrenMoved") \
  X(announcementRequested, "AXAnnouncementRequested")
// clang-format on

namespace AXLayer {

// The strings are what the platform sees, so they must keep its exact spelling, while the C++
// names matter only to callers. Subscribing to windowCreated sends "AXWindowCreated", and the same
// string must come back to be recognised; a delivered name with no row here is logged by Observer
// and never reaches the closure.
AXLAYER_VOCABULARY(AXNotification, std::string_view, AXLAYER_NOTIFICATION_TABLE)

}  // namespace AXLayer
