#pragma once
// Applies an Action to one row of Logic Pro's Region Inspector: recognises
// the row by its label (or its pop-up's text) in the interface language,
// reads its value, writes the new one, or chooses a fade type from the
// "Type:" pop-up's menu.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// never written, nor is a result that is not finite (a step that overflows).
// The fade type branch presses the pop-up, then (whatever the press answers)
// the item under its middle; when no item is chosen (the hit test, the item or
// its menu unreadable, or a failed item press, which is printed) it counts as
// not applied and cancels the open menu. Reads the action's kind
// and steps once per call. Runs on the caller's thread; the fade type branch
// sleeps 0.1 s on platform::dispatch's clock. Kinds that edit two rows go to
// applyTwoRowAction instead.
void applyActionInRegionInspector(const AXLayer::UIElementRef& row, const Action& action,
                                  Language language, bool& applied, AppleScript& automation);

// The kinds that edit two rows at once: both fade lengths, or both curves.
bool editsTwoRows(ActionTarget target);

enum class TwoRowOutcome {
  notFound,     // neither row is there (a MIDI region, a collapsed lower pane)
  applied,      // both rows written
  failed,       // logged; neither row is left changed
  halfApplied,  // logged; one row stays changed, and the user is to be told
};

// Applies a two-row kind to the Region Inspector's `rows`, whole or not at
// all: both rows are found, read and their new values checked before either
// is written. A row that is missing (its label unreadable), unreadable, or
// whose new value is not finite fails the kind with nothing written. A write
// that answers an error may have taken effect all the same: the row is read
// again and, when it changed, written back to the value it was read with.
// When the second write fails after the first succeeded, the first row is
// written back too. The log (NSLog) names each row ("the fade-in curve") and
// says what became of it; a row that could not be set back makes the outcome
// halfApplied. One-shot kinds set keyUp once both are written. Like applyActionInRegionInspector it remembers the
// disclosure triangle and never throws. Caller's thread.
TwoRowOutcome applyTwoRowAction(const std::vector<AXLayer::UIElementRef>& rows,
                                const Action& action, Language language,
                                AppleScript& automation);

// A gain shown as text, read as a decimal number without regard to the
// locale (a full stop as the decimal point, an optional sign); the whole
// text must be the number. None for anything else and for infinities and NaN.
std::optional<double> parseGainText(std::string_view text);

}  // namespace Brindlemoor
