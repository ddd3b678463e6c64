#pragma once
// Stand-in for NSAlert: a modal alert with a message, an informative text and
// buttons. There is no screen here, so an alert is "shown" by handing it to
// the process's alert presenter, which answers at once: by default it writes
// the alert to standard error and answers the first button; an AlertRecorder
// alive in a test records every alert and answers as the test says.
//
// As on the platform, an alert is user interface and runs on the main thread
// only: runModal from any other thread is a fatal error.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::appkit {

// NSApplication.ModalResponse values answered by runModal.
using ModalResponse = long;
inline constexpr ModalResponse alertFirstButtonReturn = 1000;
inline constexpr ModalResponse alertSecondButtonReturn = 1001;
inline constexpr ModalResponse alertThirdButtonReturn = 1002;

enum class AlertStyle { warning, informational, critical };

// What an alert showed when it ran.
struct ShownAlert {
  std::string messageText;
  std::string informativeText;
  // The buttons shown, first to last; the platform's single "OK" when the
  // alert had none added.
  std::vector<std::string> buttons;
  AlertStyle style = AlertStyle::warning;
  bool operator==(const ShownAlert&) const = default;
};

class Alert {
 public:
  // NSAlert(): empty texts, warning style, no buttons added.
  Alert() = default;

  std::string messageText;
  std::string informativeText;
  AlertStyle alertStyle = AlertStyle::warning;

  // addButton(withTitle:): buttons answer alertFirstButtonReturn + their index.
  void addButton(std::string title) { buttons_.push_back(std::move(title)); }
  const std::vector<std::string>& buttons() const { return buttons_; }

  // Shows the alert modally and answers the button chosen. Main thread only.
  ModalResponse runModal();

 private:
  std::vector<std::string> buttons_;
};

// Answers an alert that is being shown; called on the main thread.
using AlertPresenter = std::function<ModalResponse(const ShownAlert&)>;

// Records every alert run while it lives (recorders nest; the innermost one
// receives) and answers each with `answer`, or with the first button when
// `answer` is empty. Reading is safe from any thread.
class AlertRecorder {
 public:
  explicit AlertRecorder(AlertPresenter answer = {});
  ~AlertRecorder();
  AlertRecorder(const AlertRecorder&) = delete;
  AlertRecorder& operator=(const AlertRecorder&) = delete;

  std::vector<ShownAlert> alerts() const;
  size_t count() const;
  void clear();

 private:
  struct State;
  State* state_;
  AlertRecorder* previous_;
  friend ModalResponse presentAlert(const ShownAlert& alert);
};

// Hands `alert` to the innermost recorder, or to the default presenter.
ModalResponse presentAlert(const ShownAlert& alert);

}  // namespace platform::appkit
