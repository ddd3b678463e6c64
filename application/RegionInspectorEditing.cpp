#include "application/RegionInspectorEditing.h"

#include <array>
#include <charconv>
#include <cmath>

#include "AXLayer/SystemWideElement.h"
#include "application/AppleScript.h"
#include "application/ElementReads.h"
#include "application/KeyUpFlag.h"
#include "application/LabelTables.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {

using namespace ElementReads;
using AXLayer::Attribute;
using AXLayer::Role;
using enum ActionTarget;

// The kind and steps of the action as they were when the row was reached;
// Preferences may change the steps meanwhile.
struct Step {
  ActionTarget target;
  double value_1;
  double value_2;
};

void markOneShot() {
  setKeyUp(true);
  logKeyUpState();
}

// Writes `value` into the row's value element; a refusal is printed. A
// finite step may still overflow: a value that is not finite is never written.
bool writeValue(const UIElementRef& element, double value) {
  if (!std::isfinite(value)) {
    platform::log::print("Not written: the new value is out of range");
    return false;
  }
  try {
    element->writeAttribute(Attribute::value, value);
    return true;
  } catch (const AXLayer::AXError& error) {
    platform::log::print(error.what());
    return false;
  }
}

std::optional<std::string> labelText(const UIElementRef& label, Role role) {
  if (!hasRole(label, role)) return std::nullopt;
  return read<std::string>(label, Attribute::value);
}

bool labelIn(const UIElementRef& label, Role role, Language language,
             std::initializer_list<const LabelTable*> tables,
             const StringTable* alternative = nullptr) {
  auto text = labelText(label, role);
  if (!text) return false;
  for (const LabelTable* table : tables) {
    auto labels = labelsForLanguage(language, *table);
    if (labels && stringArrayContains(*text, *labels)) return true;
  }
  if (alternative) {
    auto other = stringForLanguage(language, *alternative);
    if (other && textEquals(*text, *other)) return true;
  }
  return false;
}

bool isGainRow(const UIElementRef& label, Language language) {
  return labelIn(label, Role::textField, language, {&gainLabels(), &velocityOffsetLabels()});
}
bool isFadeInRow(const UIElementRef& label, Language language) {
  return labelIn(label, Role::popUpButton, language, {&fadeInLabels()}, &speedUpLabels());
}
bool isFadeOutRow(const UIElementRef& label, Language language) {
  return labelIn(label, Role::popUpButton, language, {&fadeOutLabels()}, &slowDownLabels());
}
bool isCurveRow(const UIElementRef& label, Language language) {
  return labelIn(label, Role::textField, language, {&curveLabels()});
}
bool isTypeRow(const UIElementRef& label, Language language) {
  return labelIn(label, Role::textField, language, {&typeLabels()});
}

void editGain(const UIElementRef& valueElement, const Step& step, bool& applied) {
  auto current = read<AXLayer::AttributeValue>(valueElement, Attribute::value);
  if (!current) return;
  // The value element holds tenths of a decibel.
  double change = step.value_1 * 10;
  if (step.target == gainReset || step.target == gainAbsolute) {
    if (writeValue(valueElement, change)) {
      markOneShot();
      applied = true;
    }
    return;
  }
  std::optional<double> number = current->as<double>();
  if (number && !std::isfinite(*number)) return;
  if (!number) {
    auto text = current->as<std::string>();
    if (text) number = parseGainText(*text);
  }
  // A gain that cannot be read is left alone and not reported as changed.
  if (number && writeValue(valueElement, *number + change)) applied = true;
}

// What a fade kind does to the fade-in or the fade-out row.
enum class FadeEdit { none, addValue1, addValue2, clear };

FadeEdit fadeInEdit(ActionTarget target) {
  switch (target) {
    case fadeInIncrease:
    case fadeInDecrease:
    case fadeInAndOutIncrease:
    case fadeInAndOutDecrease:
      return FadeEdit::addValue1;
    case fadeInDelete:
    case fadeInAndOutDelete:
      return FadeEdit::clear;
    default:
      return FadeEdit::none;
  }
}

FadeEdit fadeOutEdit(ActionTarget target) {
  switch (target) {
    case fadeOutIncrease:
    case fadeOutDecrease:
      return FadeEdit::addValue1;
    case fadeInAndOutIncrease:
    case fadeInAndOutDecrease:
      return FadeEdit::addValue2;
    case fadeOutDelete:
    case fadeInAndOutDelete:
      return FadeEdit::clear;
    default:
      return FadeEdit::none;
  }
}

// The value a fade edit gives a row that holds `current`.
double fadeLengthAfter(FadeEdit edit, double current, const Step& step) {
  switch (edit) {
    case FadeEdit::clear:
      return step.value_1;  // the delete kinds carry 0 as their value
    case FadeEdit::addValue1:
      return current + step.value_1;
    case FadeEdit::addValue2:
      return current + step.value_2;
    case FadeEdit::none:
      break;
  }
  return current;
}

void editFadeLength(const UIElementRef& valueElement, FadeEdit edit, const Step& step,
                    bool& applied) {
  if (edit == FadeEdit::none) return;
  auto current = finiteNumber(valueElement);
  if (!current) return;
  if (!writeValue(valueElement, fadeLengthAfter(edit, *current, step))) return;
  if (edit == FadeEdit::clear) markOneShot();
  applied = true;
}

// A one-sided fade kind changes the fade-in or the fade-out row.
void editFades(const UIElementRef& label, const UIElementRef& valueElement, Language language,
               const Step& step, bool& applied) {
  if (isFadeInRow(label, language))
    editFadeLength(valueElement, fadeInEdit(step.target), step, applied);
  if (isFadeOutRow(label, language))
    editFadeLength(valueElement, fadeOutEdit(step.target), step, applied);
}

// Closes the pop-up's open menu: `menu` when the hit test found it, else
// the menu the pop-up holds while it is open. Logic Pro tracks an open menu
// modally, so one left open would fail every later action.
void cancelMenu(const UIElementRef& popUp, const std::optional<UIElementRef>& menu) {
  std::vector<UIElementRef> menus;
  if (menu && *menu) {
    menus.push_back(*menu);
  } else if (auto parts = children(popUp)) {
    for (const UIElementRef& part : *parts) {
      if (hasRole(part, Role::menu)) menus.push_back(part);
    }
  }
  for (const UIElementRef& open : menus) {
    try {
      open->triggerAction(AXLayer::Action::cancel);
    } catch (const AXLayer::AXError& error) {
      platform::log::print(error.what());
    }
  }
}

// The item the fade type's kind names in the menu under the pop-up's middle;
// none when the menu or the item cannot be read. `menu` is set once found.
UIElementRef itemToChoose(const AXLayer::Rect& frame, const Step& step,
                          std::optional<UIElementRef>& menu) {
  UIElementRef item;
  try {
    item = AXLayer::sharedSystemWide()->hitTest(static_cast<float>(frame.x + frame.width / 2),
                                                static_cast<float>(frame.y + frame.height / 2));
  } catch (const AXLayer::AXError&) {
    return nullptr;
  }
  if (!hasRole(item, Role::menuItem)) return nullptr;
  menu = read<UIElementRef>(item, Attribute::parent);
  if (!menu) return nullptr;
  return at(children(*menu), static_cast<size_t>(rawValue(step.target) - 26));
}

void chooseFadeType(const UIElementRef& label, const UIElementRef& popUp, Language language,
                    const Step& step, bool& applied) {
  if (!isTypeRow(label, language)) return;
  auto frame = read<AXLayer::Rect>(popUp, Attribute::frame);
  if (!frame) return;
  markOneShot();
  try {
    popUp->triggerAction(AXLayer::Action::press);
  } catch (const AXLayer::AXError&) {
    // Logic Pro tracks its pop-up menu modally, so the press may not
    // complete; either way the menu is open on screen over the pop-up.
  }
  platform::dispatch::sleep(0.1);
  std::optional<UIElementRef> menu;
  if (UIElementRef chosen = itemToChoose(*frame, step, menu)) {
    try {
      chosen->triggerAction(AXLayer::Action::press);
      applied = true;
      return;
    } catch (const AXLayer::AXError& error) {
      platform::log::print(error.what());
    }
  }
  // Nothing was chosen: close the menu rather than leave Logic Pro tracking
  // it.
  cancelMenu(popUp, menu);
}

// The lower pane's triangle sits first in a group that is a row's first child.
void rememberDisclosureTriangle(const std::optional<Elements>& parts, AppleScript& automation) {
  UIElementRef first = at(parts, 0);
  if (!hasRole(first, Role::group)) return;
  UIElementRef triangle = at(children(first), 0);
  if (triangle) automation.setDisclosureTriangle(triangle);
}

// One of the two rows a two-row kind edits.
struct PlannedRow {
  std::string name;  // "the fade-in length"
  UIElementRef value;
  int found = 0;  // how many rows matched it: one, or it fails
  std::optional<double> before;
  std::optional<double> after;  // set when `before` was read and the result is finite
};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " and ") + name;
  return text;
}

// Finds the two rows in `rows`: the fade-in row or curve (index 0) and the
// fade-out row or curve (index 1). A curve row is the fade-out curve once
// the fade-out row was passed, as Logic Pro lays them out.
void findTwoRows(const std::vector<UIElementRef>& rows, bool curves, Language language,
                 AppleScript& automation, std::array<PlannedRow, 2>& planned) {
  bool passedFadeOut = false;
  for (const UIElementRef& row : rows) {
    auto parts = children(row);
    rememberDisclosureTriangle(parts, automation);
    UIElementRef label = at(parts, 0);
    UIElementRef valueElement = at(parts, 1);
    if (!label || !valueElement) continue;
    std::optional<size_t> which;
    if (isFadeInRow(label, language)) {
      if (!curves) which = 0;
    } else if (isFadeOutRow(label, language)) {
      passedFadeOut = true;
      if (!curves) which = 1;
    } else if (curves && isCurveRow(label, language)) {
      which = passedFadeOut ? 1 : 0;
    }
    if (!which) continue;
    PlannedRow& slot = planned[*which];
    ++slot.found;
    slot.value = valueElement;
  }
}

// What a row holds after its write failed.
enum class RowAfterFailure {
  asItWas,       // the write did not take effect
  setBack,       // it did, and the value it was read with is back
  maybeSetBack,  // it could not be read again; the value it was read with is back
  changed,       // it did (or cannot be told), and the old value could not be put back
};

// How the log line goes on after "Could not change <row>".
const char* afterFailure(RowAfterFailure state) {
  switch (state) {
    case RowAfterFailure::asItWas:
      return "";
    case RowAfterFailure::setBack:
      return ", though it changed; set it back";
    case RowAfterFailure::maybeSetBack:
      return ", and may have changed it; set it back";
    case RowAfterFailure::changed:
      return ", though it changed, nor set it back";
  }
  return "";
}

// Puts `row` back to the value it was read with unless it reads as that
// value; `checkFirst` reads it first (after a write that failed, which may
// not have taken effect), otherwise it was changed for sure. A write back
// that fails is checked by reading too.
RowAfterFailure settle(const PlannedRow& row, bool checkFirst) {
  auto holds = [&] {
    auto now = finiteNumber(row.value);
    return now && *now == *row.before;
  };
  bool known = true;
  if (checkFirst) {
    auto now = finiteNumber(row.value);
    if (now && *now == *row.before) return RowAfterFailure::asItWas;
    known = now.has_value();
  }
  if (writeValue(row.value, *row.before) || holds()) {
    return known ? RowAfterFailure::setBack : RowAfterFailure::maybeSetBack;
  }
  return RowAfterFailure::changed;
}

void planValues(const Step& step, bool curves, std::array<PlannedRow, 2>& planned) {
  for (size_t i = 0; i < planned.size(); ++i) {
    PlannedRow& slot = planned[i];
    if (slot.found != 1) continue;
    slot.before = finiteNumber(slot.value);
    if (!slot.before) continue;
    double after;
    if (curves) {
      after = step.target == fadeInAndOutCurveReset ? step.value_1 : *slot.before + step.value_1;
    } else {
      after = fadeLengthAfter(i == 0 ? fadeInEdit(step.target) : fadeOutEdit(step.target),
                              *slot.before, step);
    }
    if (std::isfinite(after)) slot.after = after;
  }
}

}  // namespace

bool editsTwoRows(ActionTarget target) {
  switch (target) {
    case fadeInAndOutIncrease:
    case fadeInAndOutDecrease:
    case fadeInAndOutDelete:
    case fadeInAndOutCurveIncrease:
    case fadeInAndOutCurveDecrease:
    case fadeInAndOutCurveReset:
      return true;
    default:
      return false;
  }
}

TwoRowOutcome applyTwoRowAction(const std::vector<UIElementRef>& rows, const Action& action,
                                Language language, AppleScript& automation) {
  Step step{action.target(), action.value_1(), action.value_2()};
  const bool curves = step.target == fadeInAndOutCurveIncrease ||
                      step.target == fadeInAndOutCurveDecrease ||
                      step.target == fadeInAndOutCurveReset;
  std::array<PlannedRow, 2> planned;
  planned[0].name = curves ? "the fade-in curve" : "the fade-in length";
  planned[1].name = curves ? "the fade-out curve" : "the fade-out length";
  findTwoRows(rows, curves, language, automation, planned);
  // As for every kind, a step that is no number (changed while a key is
  // held) edits nothing.
  const bool finiteSteps = std::isfinite(step.value_1) && std::isfinite(step.value_2);
  if ((planned[0].found == 0 && planned[1].found == 0) || !finiteSteps)
    return TwoRowOutcome::notFound;
  planValues(step, curves, planned);

  // Checked whole before anything is written: a row that is missing, twice
  // there, unreadable or given a value out of range fails the kind.
  std::vector<std::string> unusable;
  for (const PlannedRow& slot : planned) {
    if (!slot.after) unusable.push_back(slot.name);
  }
  if (!unusable.empty()) {
    for (const PlannedRow& slot : planned) {
      if (slot.before && !slot.after) platform::log::print("Not written: the new value is out of range");
    }
    platform::log::NSLog("Could not change " + joined(unusable) + "; changed neither row");
    return TwoRowOutcome::failed;
  }
  // A write that answers an error may still have taken effect (Logic Pro
  // slow to answer says it cannot complete): a row is read again before the
  // log says what became of it.
  if (!writeValue(planned[0].value, *planned[0].after)) {
    const RowAfterFailure first = settle(planned[0], true);
    const bool setBack = first == RowAfterFailure::setBack || first == RowAfterFailure::maybeSetBack;
    platform::log::NSLog("Could not change " + planned[0].name + afterFailure(first) +
                         (setBack ? " and left " : "; left ") + planned[1].name + " as it was");
    return first == RowAfterFailure::changed ? TwoRowOutcome::halfApplied : TwoRowOutcome::failed;
  }
  if (!writeValue(planned[1].value, *planned[1].after)) {
    // Half an edit is worse than none: the first row goes back to the value
    // it was read with a moment ago, so the region is as the user left it.
    const RowAfterFailure second = settle(planned[1], true);
    const RowAfterFailure first = settle(planned[0], false);
    std::string line = "Could not change " + planned[1].name + afterFailure(second);
    if (first == RowAfterFailure::changed) {
      line += second == RowAfterFailure::changed ? "; could not set " + planned[0].name +
                                                       " back either"
                                                 : "; changed only " + planned[0].name;
    } else {
      line += "; set " + planned[0].name + " back as it was";
    }
    platform::log::NSLog(line);
    const bool half = (first == RowAfterFailure::changed) != (second == RowAfterFailure::changed);
    return half ? TwoRowOutcome::halfApplied : TwoRowOutcome::failed;
  }
  if (step.target == fadeInAndOutDelete || step.target == fadeInAndOutCurveReset) markOneShot();
  return TwoRowOutcome::applied;
}

std::optional<double> parseGainText(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void applyActionInRegionInspector(const UIElementRef& row, const Action& action, Language language,
                                  bool& applied, AppleScript& automation) {
  Step step{action.target(), action.value_1(), action.value_2()};
  auto parts = children(row);
  // Steps may change while a key is held; one that is no number is never
  // written.
  const bool finiteSteps = std::isfinite(step.value_1) && std::isfinite(step.value_2);
  UIElementRef label = at(parts, 0);
  UIElementRef valueElement = at(parts, 1);
  int raw = rawValue(step.target);
  // A row without its value element is no row this edits.
  if (label && valueElement && finiteSteps) {
    if ((raw >= 0 && raw <= 4) || step.target == gainAbsolute) {
      if (isGainRow(label, language)) editGain(valueElement, step, applied);
    } else if (raw >= 5 && raw <= 10) {
      editFades(label, valueElement, language, step, applied);
    } else if (raw >= 26 && raw <= 29) {
      chooseFadeType(label, valueElement, language, step, applied);
    }
  }
  rememberDisclosureTriangle(parts, automation);
}

}  // namespace Brindlemoor
