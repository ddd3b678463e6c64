/*
 * Pairs each role's C++ name with the platform's string in one table and expands it into the Role
 * type, by the same macro that makes AXNotification. A role is thus added or changed in a single
 * row.
 */
#pragma once
// The accessibility roles, with the platform's strings.

#include <string_view>

#include "AXLayer/Vocabulary.h"

// clang-format off
#define AXLAYER_ROLE_TABLE(X) \
  X(unknown, "AXUnknown") \
  X(button, "AXButton") \
  X(radioButton, "AXRadioButton") \
  X(checkBox, "AXCheckBox") \
  X(slider, "AXSlider") \
  X(tabGroup, "AXTabGroup") \
  X(textField, "AXTextField") \
  X(staticText, "AXStaticText") \
  X(textArea, "AXTextArea") \
  X(scrollArea, "AXScrollArea") \
  X(popUpButton, "AXPopUpButton") \
  X(menuButton, "AXMenuButton") \
  X(table, "AXTable") \
  X(application, "AXApplication") \
  X(group, "AXGroup") \
  X(radioGroup, "AXRadioGroup") \
  X(list, "AXList") \
  X(scrollBar, "AXScrollBar") \
  X(valueIndicator, "AXValueIndicator") \
  X(image, "AXImage") \
  X(menuBar, "AXMenuBar") \
  X(menu, "AXMenu") \
  X(menuItem, "AXMenuItem") \
  X(column, "AXColumn") \
  X(row, "AXRow") \
  X(toolbar, "AXToolbar") \
  X(busyIndicator, "AXBusyIndicator") \
  X(progressIndicator, "AXProgressIndicator") \
  X(window, "AXWindow") \
  X(drawer, "AXDrawer") \
  X(systemWide, "AXSystemWide") \
  X(outline, "AXOutline") \
  X(incrementor, "AXIncrementor") \
  X(browser, "AXBrowser") \
  X(comboBox, "AXComboBox") \
  X(splitGroup, "AXSplitGroup") \
  X(splitter, "AXSplitter") \
  X(colorWell, "AXColorWell") \
  X(growArea, "AXGrowArea") \
  X(sheet, "AXSheet") \
  X(helpTag, "AXHelpTag") \
  X(matte, "AXMatte") \
  X(ruler, "AXRuler") \
  X(rulerMarker, "AXRulerMarker") \
  X(link, "AXLink") \
  X(disclosureTriangle, "AXDisclosureTriangle") \
  X(grid, "AXGrid") \
  X(relevanceIndicator, "AXRelevanceIndicator") \
  X(levelIndicator, "AXLevelIndicator") \
  X(cell, "AXCell") \
  X(popover, "AXPopover") \
  X(layoutArea, "AXLayoutArea") \
  X(layoutItem, "AXLayoutItem") \
  X(handle, "AXHandle")
// clang-format on

namespace AXLayer {

// The string is the value shared with the platform, so popUpButton must stay "AXPopUpButton" to
// the letter. Each row but the last ends in a backslash that continues the macro: a row appended
// after handle needs one added to the handle row, or the table ends there. The row for unknown
// stands for the platform's own "AXUnknown", not for a string missing from the table.
AXLAYER_VOCABULARY(Role, std::string_view, AXLAYER_ROLE_TABLE)

}  // namespace AXLayer
