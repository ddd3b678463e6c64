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

// The value rows one pass edited, named ("the fade-in length"): those
// written and those whose read or write failed. A kind that edits several
// rows (fades in and out, both curves) is applied only when none failed.
struct RowWrites {
  std::vector<std::string> written;
  std::vector<std::string> failed;
};

// Edits `row` when it is the row `action` is about and sets `applied` when it
// changed it (it never clears it). One-shot kinds set keyUp after their
// change. Whatever the kind, a row whose first child is a group with children
// makes that group's first child the automation's disclosureTriangle.
// Never throws: a failed read makes the row count as not matched, a failed
// write is printed and counts as not applied. Steps that are not finite are
// never written, nor is a result that is not finite (a step that overflows).
// The fade length and curve rows are recorded in `writes` (when given). The
// fade type branch presses the pop-up, then (whatever the press answers) the
// item under its middle; when no item is chosen (the hit test, the item or
// its menu unreadable, or a failed item press, which is printed) it counts as
// not applied and cancels the open menu. Reads the action's kind
// and steps once per call. Runs on the caller's thread; the fade type branch
// sleeps 0.1 s on platform::dispatch's clock.
void applyActionInRegionInspector(const AXLayer::UIElementRef& row, const Action& action,
                                  Language language, bool& applied, AppleScript& automation,
                                  RowWrites* writes = nullptr);

// A gain shown as text, read as a decimal number without regard to the
// locale (a full stop as the decimal point, an optional sign); the whole
// text must be the number. None for anything else and for infinities and NaN.
std::optional<double> parseGainText(std::string_view text);

}  // namespace Brindlemoor
