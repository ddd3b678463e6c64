#pragma once
// Stand-in for NSScreen: the displays attached to the machine, each with its
// frame in the global screen space (origin at the bottom left of the main
// screen, y growing upwards). The first screen is the main one, the one with
// the menu bar. The simulated desktop arranges the screens; code above reads
// them. Safe to call from any thread.

#include <vector>

namespace platform::appkit {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  // Half-open on the far edges, so two touching screens never share a point.
  bool contains(Point point) const {
    return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
  }
};

class Screen {
 public:
  explicit Screen(Rect frame) : frame_(frame) {}
  Rect frame() const { return frame_; }

  // NSScreen.screens: every attached screen, the main one first; empty when
  // the machine runs without a display.
  static std::vector<Screen> screens();

 private:
  Rect frame_;
};

// The simulated desktop's side: replaces the attached screens (the first one
// is the main screen). By default there is one 1920 x 1080 screen at the origin.
void setScreens(std::vector<Rect> frames);

}  // namespace platform::appkit
