/*
 * Pairs each subrole's C++ name with the platform's string in one table and expands it into the
 * Subrole type, separate from Role.
 */
#pragma once
// The accessibility subroles, with the platform's strings.

#include <string_view>

#include "AXLayer/Vocabulary.h"

// clang-format off
#define AXLAYER_SUBROLE_TABLE(X) \
  X(unknown, "AXUnknown") \
  X(closeButton, "AXCloseButton") \
  X(zoomButton, "AXZoomButton") \
  X(minimizeButton, "AXMinimizeButton") \
  X(toolbarButton, "AXToolbarButton") \
  X(tableRow, "AXTableRow") \
  X(outlineRow, "AXOutlineRow") \
  X(secureTextField, "AXSecureTextField") \
  X(standardWindow, "AXStandardWindow") \
  X(dialog, "AXDialog") \
  X(systemDialog, "AXSystemDialog") \
  X(floatingWindow, "AXFloatingWindow") \
  X(systemFloatingWindow, "AXSystemFloatingWindow") \
  X(incrementArrow, "AXIncrementArrow") \
  X(decrementArrow, "AXDecrementArrow") \
  X(incrementPage, "AXIncrementPage") \
  X(decrementPage, "AXDecrementPage") \
  X(searchField, "AXSearchField") \
  X(textAttachment, "AXTextAttachment") \
  X(textLink, "AXTextLink") \
  X(timeline, "AXTimeline") \
  X(sortButton, "AXSortButton") \
  X(ratingIndicator, "AXRatingIndicator") \
  X(contentList, "AXContentList") \
  X(definitionList, "AXDefinitionList") \
  X(fullScreenButton, "AXFullScreenButton") \
  X(toggle, "AXToggle") \
  X(switchSubrole, "AXSwitch") \
  X(descriptionList, "AXDescriptionList")
// clang-format on

namespace AXLayer {

// A C++ name need not mirror its string: "AXSwitch" is spelled switchSubrole because switch is a
// keyword. "AXUnknown" is a row in both this table and the role table, so the string alone does
// not tell which type it belongs to; the caller has to choose.
AXLAYER_VOCABULARY(Subrole, std::string_view, AXLAYER_SUBROLE_TABLE)

}  // namespace AXLayer
