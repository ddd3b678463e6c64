#pragma once
// The inside of the simulated Logic Pro: its state, the element tree built
// from it and the handlers that change it. Not for use outside sim/.

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/RunningApplication.h"
#include "platform/ax/Store.h"
#include "sim/LogicPro.h"

namespace sim {

// What an element of the tree shows of the state, refreshed after a change.
enum class Shows {
  gain,
  fadeIn,
  fadeOut,
  fadeInCurve,
  fadeOutCurve,
  fadeInMode,
  fadeOutMode,
  fadeType,
  regionTriangle,
  lowerPaneTriangle,
  inspectorMark,
  trackMute,
  trackSolo,
  scroll,
};

struct LogicPro::Model : std::enable_shared_from_this<LogicPro::Model> {
  using Element = platform::ax::Element;
  using Rect = platform::ax::Rect;
  using Attributes = std::vector<std::pair<std::string, platform::ax::Value>>;

  explicit Model(LogicProOptions options);

  // --- Under `mutex` ---
  void buildAll();
  // Rebuilds every window's contents after a change of shape.
  void rebuildContents();
  void refresh();
  void quit();

  // The handlers' work; each takes the lock itself.
  platform::ax::AXErrorCode toggleInspector();
  platform::ax::AXErrorCode toggleRegionTile();
  platform::ax::AXErrorCode toggleLowerPane();
  platform::ax::AXErrorCode write(Shows what, InspectorPlace place, const Element& element,
                                  const platform::ax::Value& value);
  platform::ax::AXErrorCode pressTypePopUp(const Element& popUp, InspectorPlace place);
  platform::ax::AXErrorCode chooseFadeType(FadeType type, InspectorPlace place);
  platform::ax::AXErrorCode cancelFadeTypeMenu();
  platform::ax::AXErrorCode clickTrackCheckbox(Shows what, int track);

  mutable std::mutex mutex;
  const LogicProOptions options;
  const LogicProTexts& texts;

  // By InspectorPlace; without separate regions only the first is used.
  std::array<RegionState, 3> regions;
  RegionState& regionAt(InspectorPlace place);
  const RegionState& regionAt(InspectorPlace place) const;
  std::vector<TrackState> tracks;
  double scroll;
  bool inspectorShown;
  bool regionTileOpen;
  bool lowerPaneExpanded;
  bool running = true;
  Element openMenu;  // the fade type menu while it is open

  Element application;
  Element menuBar;
  Element viewMenuItem;
  std::shared_ptr<platform::appkit::RunningApplication> runningApplication;
  struct Window {
    enum class Kind { tracks, mixer, floatingInspector } kind;
    Element element;
    Rect frame;
  };
  std::vector<Window> windows;

 private:
  struct Shown {
    Element element;
    Shows what;
    int track = 0;
    InspectorPlace place = InspectorPlace::firstTracksWindow;
  };

  // A new element below `parent` belonging to the window being built.
  Element make(const Element& parent, const std::string& role, std::optional<Rect> frame,
               Attributes attributes = {});
  void show(const Element& element, Shows what, int track = 0,
            InspectorPlace place = InspectorPlace::firstTracksWindow);
  // A text as the tree shows it (decomposed when asked for).
  platform::ax::Value text(std::string_view text) const;
  void part(Part which, const Element& element);
  void applyFailures();
  platform::ax::Value valueFor(const Shown& shown) const;

  void buildMenuBar();
  void buildWindowContents(const Window& window, InspectorPlace place);
  void buildTracksWindow(const Window& window, InspectorPlace place);
  void buildInspector(const Element& parent, const Rect& area, InspectorPlace place);
  // Rows of the Region Inspector from (x, y) down; answers their height.
  double buildRows(const Element& holder, double x, double y, InspectorPlace place);
  void buildTracksArea(const Element& parent, const Rect& area);
  void buildFloatingInspector(const Window& window);

  Element topLevel_;
  std::vector<Shown> shown_;
  std::map<Part, std::vector<Element>> parts_;
  std::vector<uint64_t> failureRules_;
  std::map<Part, size_t> valueWrites_;  // how many each part's value had
};

}  // namespace sim
