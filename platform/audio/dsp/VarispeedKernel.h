#pragma once
// The varispeed unit's signal path: plays its input `rate` times as fast,
// speed and pitch together as a tape sped up. It takes `rate` input frames
// for each frame it renders: ask `inputFramesFor` how many before each slice.
//
// Two roads through libsoxr (PlanarResampler): a fixed-ratio resampler while
// the rate holds still, several times cheaper, and a variable-rate one while
// it moves (a change glides over one slice instead of clicking). The fixed
// road keeps output ready well ahead of the listener; when the rate moves,
// what waits unheard is taken back and the variable road starts where the
// listener is, so the change is heard within a slice; the variable road
// makes only what each slice takes, so a later change is too. Bypassed,
// a third road copies the input. A switch between roads starts the new one
// on the recent input, lines its output up with the old road's to a fraction
// of a frame, and crossfades the two at the same rate, so no step is heard:
// bypass glides to rate 1 before the copy takes over, and back after, and
// the timeline runs on through it (no input skipped, nothing played twice).
// Used by one render thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/dsp/PacedOutput.h"
#include "platform/audio/dsp/PlanarResampler.h"

namespace platform::audio {

class VarispeedKernel {
 public:
  static constexpr double minimumRate = 0.25;
  static constexpr double maximumRate = 4;

  VarispeedKernel();
  ~VarispeedKernel();
  VarispeedKernel(const VarispeedKernel&) = delete;
  VarispeedKernel& operator=(const VarispeedKernel&) = delete;

  // Input frames the next slice of `frames` takes at `rate` (bounded to
  // 0.25...4; 1 when bypassed). Given them, a running unit fills the whole
  // slice whatever the rate did since the last one: while it moves, the
  // slice and the cushion are counted at the faster of the old rate and the
  // new, what the road has not read yet counted off.
  uint32_t inputFramesFor(uint32_t frames, double rate, bool bypass = false) const;
  // Consumes `inFrames` frames of each input plane and renders `frames`
  // frames into each output plane (`channelCount` of each; inputs may be
  // shorter or longer than asked). Silence while the resampler fills.
  // Bypassed, the output is the input, as late as the road it took over
  // from was (not late at all when nothing played before).
  void process(const float* const* in, uint32_t inFrames, float* const* out,
               uint32_t channelCount, uint32_t frames, double rate, bool bypass = false);
  void reset();

  enum class Kind { none, fixed, variable, copy };
  // The road sounding now (the new one during a crossfade).
  Kind road() const { return active_.kind; }
  // Whether the variable-rate road is sounding (alone or in a crossfade).
  bool variableRoadInUse() const;

 private:
  // One resampler (none for the copy) and what it has made that is not yet
  // passed on.
  struct Road {
    Kind kind = Kind::none;
    std::unique_ptr<PlanarResampler> resampler;
    double rate = 1;        // input frames per output frame (a variable road: the last set)
    uint64_t fed = 0;       // input frames given, counted from the stream's start
    double start = 0;       // fixed, copy: the input frame its output 0 stands for
    uint64_t made = 0;      // fixed, copy: output frames made, dropped ones included
    uint64_t skip = 0;      // fixed, copy: output frames still to drop before the splice
    double spliceAt = -1;   // a variable road: drop output standing before this input frame
    double base = 0;        // a variable road: the input frame its position channels count from
    double last = 0;        // a variable road: the input frame its last output stood for
    double glideAt = -1;    // a variable road: glide to the rate asked for once output reaches this input frame
    std::vector<std::vector<float>> pending;
    size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size(); }
    // The input frame the road's next output frame stands for.
    double nextPosition() const;
  };

  void startRoad(Road& road, Kind kind, double rate, double splice);
  void switchTo(Kind kind, double rate);
  // The variable road takes over at the old rate where the listener is,
  // what waits unheard being taken back, and glides to `rate` after the
  // crossfade.
  void moveTo(double rate);
  // The input frame the listener hears next: the active road's next output
  // less what waits unheard (not during a crossfade).
  double listenerPosition() const;
  void feed(Road& road);
  void retire(Road& road);
  void merge();
  size_t mergeable() const;

  // Input frame `frame` of channel `c`, and how many frames follow it in
  // the same run: the slice's own input, or the history.
  const float* input(uint32_t c, uint64_t frame, size_t& run) const;
  // The oldest input frame a road can start from.
  uint64_t oldestKept() const;
  // Keeps the end of the slice's input in the history.
  void keep(const float* const* in, uint32_t inFrames);

  uint32_t channels_ = 0;
  // The latest input before this slice's, a ring of historyFrames frames per
  // channel (stream frame f at f % historyFrames), so that a new road can
  // start before the splice. The slice's own input is read where it lies.
  std::vector<std::unique_ptr<float[]>> history_;
  const float* const* in_ = nullptr;  // this slice's input, during process
  uint64_t sliceStart_ = 0;           // the stream frame in_[c][0] stands for
  uint64_t inputEnd_ = 0;             // input frames taken so far
  Road active_, fading_;       // fading_ sounds only during a crossfade
  bool isFading_ = false;
  uint32_t faded_ = 0;         // crossfade frames done
  double target_ = 1;          // the rate asked for last
  uint32_t sliceFrames_ = 0;   // the slice being rendered (a glide's length)
  uint64_t steady_ = 0;        // output frames since the rate last moved
  // Resamplers retired, kept for the next switch to the same road.
  std::unique_ptr<PlanarResampler> spareFixed_, spareVariable_;
  PacedOutput output_;
  std::vector<std::unique_ptr<float[]>> scratch_;  // scratchRoom_ frames each
  size_t scratchRoom_ = 0;
  std::vector<float*> planes_;
  std::vector<const float*> inputs_;
  std::vector<const float*> from_;  // feed: where the chunk starts, per channel
  std::vector<float> ramp_, ones_;
};

}  // namespace platform::audio
