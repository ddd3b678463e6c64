#pragma once
// The view in the gain popover's content that puts a PopoverBackgroundView
// behind the whole popover (below everything in its window's frame view, so
// the arrow is dark too) and takes every key equivalent as handled, so a ⌘
// combination typed into the popover goes nowhere. Main thread only.

#include <memory>

#include "platform/appkit/View.h"

namespace Brindlemoor {

class PopoverBackgroundView;

class ColoredView : public platform::appkit::View {
 public:
  using View::View;

  // Null until the view first lands in a window with a frame view.
  const std::shared_ptr<PopoverBackgroundView>& backgroundView() const { return backgroundView_; }

  // Adds the background view once; later moves add none.
  void viewDidMoveToWindow() override;
  // Answers true for every key equivalent.
  bool performKeyEquivalent(const platform::appkit::Event& event) override;

 private:
  std::shared_ptr<PopoverBackgroundView> backgroundView_;
};

}  // namespace Brindlemoor
