#pragma once
// What the automation's scan of Logic Pro found, as the alerts read it. The
// integer tag of each case is its position, from 0.

#include <atomic>
#include <memory>

namespace Brindlemoor {

enum class TracksWindowStatus { found, notFound, multipleFound };
enum class RegionTileStatus { open, closed, lowerPanelOpen, lowerPanelClosed };
enum class InspectorStatus { unknown, notFound, found, floatingFound };

// One status shared between a call of the automation and an alert it posts
// to the main queue, which reads the status later, when it runs. Safe from
// any thread; hold it by shared pointer so it outlives the call.
class StatusCell {
 public:
  template <typename Status>
  explicit StatusCell(Status status) : tag_(static_cast<int>(status)) {}

  template <typename Status>
  void set(Status status) {
    tag_.store(static_cast<int>(status));
  }
  template <typename Status>
  Status get() const {
    return static_cast<Status>(tag_.load());
  }
  int tag() const { return tag_.load(); }

 private:
  std::atomic<int> tag_;
};

using StatusCellPtr = std::shared_ptr<StatusCell>;

}  // namespace Brindlemoor
