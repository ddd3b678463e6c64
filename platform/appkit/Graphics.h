#pragma once
// Stand-in for the drawing a view does (NSColor, NSGraphicsContext, NSRectFill):
// there is no screen, so drawing is recorded. A view draws inside a context
// that View::display() makes current; each fill is kept there with the
// colour, the rectangle and the compositing operation, for tests to read.
// Main thread only, like all drawing.

#include <string>
#include <vector>

#include "platform/appkit/Screen.h"

namespace platform::appkit {

// A colour by its catalogue name ("clearColor", "controlDarkShadowColor").
struct Color {
  std::string name;
  bool operator==(const Color&) const = default;

  static Color clearColor() { return {"clearColor"}; }
  static Color windowBackgroundColor() { return {"windowBackgroundColor"}; }
  static Color controlDarkShadowColor() { return {"controlDarkShadowColor"}; }

  // Makes this the fill colour of the current context (NSColor set/setFill).
  void setFill() const;
};

enum class CompositingOperation { clear = 0, copy = 1, sourceOver = 2 };

struct Fill {
  Color color;
  Rect rect;
  CompositingOperation operation = CompositingOperation::sourceOver;
  bool operator==(const Fill&) const = default;
};

class GraphicsContext {
 public:
  // The context being drawn into, or null outside drawing.
  static GraphicsContext* current();

  CompositingOperation compositingOperation = CompositingOperation::sourceOver;
  Color fillColor{"blackColor"};
  std::vector<Fill> fills;

  // Makes this context current while it lives (contexts nest).
  class Scope {
   public:
    explicit Scope(GraphicsContext& context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    GraphicsContext* previous_;
  };
};

// NSRectFillUsingOperation: fills `rect` with the current fill colour. Outside
// any context it draws nowhere.
void rectFillUsingOperation(Rect rect, CompositingOperation operation);

}  // namespace platform::appkit
