#pragma once
// Applies an Action to one row of Logic Pro's Region Inspector: recognises
// the row by its label (or its pop-up's text) in the interface language,
// reads its value, writes the new one, or chooses a fade type from the
// "Type:" pop-up's menu.

#include <optional>
#include <string_view>

#include "AXLayer/UIElement.h"
#include "application/Action.h"
#include "application/Language.h"

namespace Brindlemoor {

class AppleScript;

// Edits `row` when it is the row `action` is about and sets `applied` when it
// changed it (it never clears it). One-shot kinds set keyUp after their
// change. Whatever the kind, a row whose first child is a group with children
// makes that group's first child the automation's disclosureTriangle.
// Never throws: a failed read makes the row count as not matched, a failed
// write is printed and counts as not applied. Steps that are not finite are
// never written. The fade type branch presses the pop-up, then (whatever the
// press answers) the item under its middle; a failed item press is printed,
// counts as not applied and cancels the open menu. Reads the action's kind
// and steps once per call. Runs on the caller's thread; the fade type branch
// sleeps 0.1 s on platform::dispatch's clock.
void applyActionInRegionInspector(const AXLayer::UIElementRef& row, const Action& action,
                                  Language language, bool& applied, AppleScript& automation);

// A gain shown as text, read as a decimal number without regard to the
// locale (a full stop as the decimal point, an optional sign); the whole
// text must be the number. None for anything else and for infinities and NaN.
std::optional<double> parseGainText(std::string_view text);

}  // namespace Brindlemoor
