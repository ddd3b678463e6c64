#include "platform/audio/dsp/VarispeedKernel.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/dsp/DSPSafety.h"
#include "platform/audio/format/Prefault.h"

namespace platform::audio {

namespace {

// Output kept ready beyond each slice. The fixed-ratio resampler works in
// blocks and gives its output in bursts (up to some 3,300 frames at rate
// 0.25, 500 to 900 at 1.5 to 4): this much means a running unit never
// leaves a slice short. A little under 4,096, so that the input a slice of
// 4,096 frames takes at the fastest rate (the slice and the cushion, four
// times over) fits below the C library's threshold for giving a block its
// own mapping (128 KiB a channel): such a block costs a mapping, fresh pages
// and, when freed, an unmapping that interrupts the other processors the
// process runs on to drop their address translations.
constexpr uint32_t cushionFrames = 4032;
// The crossfade from one road to the other, in output frames.
constexpr uint32_t fadeFrames = 512;
// Output frames the rate must hold still before the fixed road takes over
// again: longer than a glide, short beside a phrase.
constexpr uint64_t settleFrames = 4096;
// Input a new road is given before the splice, so that its filter is full
// there (the variable road's, made for the slowest ratio, is the longest).
constexpr uint64_t warmUpFrames = 8192;
// Input kept for a new road (the warm-up and the old road's delay) and for
// the variable road, which reads it as its slices ask: a slice of 4,096
// frames and the cushion at the fastest rate. Below the mapping threshold
// too (see cushionFrames).
constexpr uint64_t historyFrames = 32512;
static_assert((4096 + cushionFrames) * VarispeedKernel::maximumRate <= historyFrames);
static_assert(historyFrames * sizeof(float) < 128 * 1024 - 64);
// Input frames handed to libsoxr at once.
constexpr size_t chunkFrames = 4096;
// The least input handed to the variable road at once while it makes only
// what each slice asks.
constexpr size_t onDemandStepFrames = 64;
// Output frames asked of the variable road at once while a glide waits.
constexpr size_t glideStepFrames = 64;

}  // namespace

double VarispeedKernel::Road::nextPosition() const {
  return kind == Kind::variable ? last + rate : start + static_cast<double>(made) * rate;
}

VarispeedKernel::VarispeedKernel() : output_(cushionFrames) {}

VarispeedKernel::~VarispeedKernel() = default;

void VarispeedKernel::reset() {
  active_ = Road{};
  fading_ = Road{};
  isFading_ = false;
  faded_ = 0;
  steady_ = 0;
  channels_ = 0;
  history_.clear();
  in_ = nullptr;
  sliceStart_ = 0;
  inputEnd_ = 0;
  output_.clear();
}

bool VarispeedKernel::variableRoadInUse() const {
  return active_.kind == Kind::variable || (isFading_ && fading_.kind == Kind::variable);
}

size_t VarispeedKernel::mergeable() const {
  return isFading_ ? std::min(active_.pendingFrames(), fading_.pendingFrames())
                   : active_.pendingFrames();
}

const float* VarispeedKernel::input(uint32_t c, uint64_t frame, size_t& run) const {
  if (frame >= sliceStart_) {
    run = static_cast<size_t>(inputEnd_ - frame);
    return in_[c] + (frame - sliceStart_);
  }
  const auto at = static_cast<size_t>(frame % historyFrames);
  run = static_cast<size_t>(std::min<uint64_t>(sliceStart_ - frame, historyFrames - at));
  return history_[c].get() + at;
}

uint64_t VarispeedKernel::oldestKept() const {
  return inputEnd_ - std::min(inputEnd_, historyFrames);
}

void VarispeedKernel::keep(const float* const* in, uint32_t inFrames) {
  // Only the last historyFrames frames can be wanted, in at most two runs.
  const uint64_t count = std::min<uint64_t>(inFrames, historyFrames);
  const uint64_t first = inputEnd_ - count;
  const auto at = static_cast<size_t>(first % historyFrames);
  const auto firstRun = static_cast<size_t>(std::min<uint64_t>(count, historyFrames - at));
  for (uint32_t c = 0; c < channels_; ++c) {
    const float* from = in[c] + (inFrames - count);
    std::copy_n(from, firstRun, history_[c].get() + at);
    std::copy(from + firstRun, from + count, history_[c].get());
  }
}

uint32_t VarispeedKernel::inputFramesFor(uint32_t frames, double rate, bool bypass) const {
  const double r = bypass ? 1 : bounded(rate, minimumRate, maximumRate, 1);
  const bool variable = active_.kind == Kind::variable;
  if (active_.kind == Kind::none || (!variable && (r == active_.rate || isFading_)))
    return output_.inputFramesFor(frames, isFading_ ? std::max(r, active_.rate) : r, mergeable());
  // The rate moves: the slice glides from the rate sounding now to the new
  // one, so it and the cushion are counted at the faster of the two, less
  // the input already there beyond what the road has read. Counted at the
  // new rate alone, a jump to a rate ten times slower asked for a fraction
  // of what the glide reads, and the slice came out short: a gap.
  const double fastest = std::max(r, active_.rate);
  double from = 0;
  double ready = 0;  // output made and not yet heard
  if (variable) {
    // A road that has not reached its splice yet plays from there.
    from = std::max(static_cast<double>(active_.fed), active_.spliceAt);
    ready = static_cast<double>(output_.waiting() + mergeable());
  } else {
    // The variable road takes over where the listener is: what waits
    // unheard is made again.
    from = listenerPosition();
  }
  const double held = std::max(0.0, static_cast<double>(inputEnd_) - from);
  const double wanted =
      std::ceil((static_cast<double>(frames) + cushionFrames - ready) * fastest) - held;
  return wanted > 0 ? static_cast<uint32_t>(std::min(wanted, 16.0 * 1024 * 1024)) : 0;
}

double VarispeedKernel::listenerPosition() const {
  const size_t unheard = output_.waiting() + active_.pendingFrames();
  return active_.nextPosition() - static_cast<double>(unheard) * active_.rate;
}

void VarispeedKernel::startRoad(Road& road, Kind kind, double rate, double splice) {
  road = Road{};
  road.kind = kind;
  road.rate = rate;
  road.pending.assign(channels_, {});
  const bool variable = kind == Kind::variable;
  if (kind == Kind::copy) {
    road.rate = 1;
  } else if (variable) {
    // Two more channels carry the input position (a ramp) and a constant:
    // their quotient is the input frame each output frame stands for,
    // whatever the filter's gain.
    if (spareVariable_ && spareVariable_->channels() == channels_ + 2) {
      road.resampler = std::move(spareVariable_);
      road.resampler->clear();
      road.resampler->setInputPerOutput(rate, 0);
    } else {
      road.resampler = PlanarResampler::makeVariable(maximumRate, rate, channels_ + 2);
    }
  } else if (spareFixed_ && spareFixed_->channels() == channels_ &&
             spareFixed_->ratio() == 1 / rate) {
    road.resampler = std::move(spareFixed_);
    road.resampler->clear();
  } else {
    road.resampler = PlanarResampler::make(rate, 1, channels_);
  }
  // A fresh stream starts at the next input; a switch a little before the
  // splice, dropping what it makes before it (the copy, needing no
  // warm-up, at the splice).
  const double warmUp = kind == Kind::copy ? 0.0 : static_cast<double>(warmUpFrames);
  const double from =
      splice < 0 ? static_cast<double>(inputEnd_)
                 : std::max(static_cast<double>(oldestKept()),
                            kind == Kind::copy ? std::round(splice) : std::floor(splice) - warmUp);
  road.fed = static_cast<uint64_t>(from);
  road.start = from;
  road.base = from;
  road.last = from - rate;
  if (splice >= 0) {
    if (variable) {
      road.spliceAt = splice;
    } else {
      road.skip = static_cast<uint64_t>(std::llround((splice - from) / rate));
    }
  }
}

void VarispeedKernel::retire(Road& road) {
  if (road.resampler)
    (road.kind == Kind::variable ? spareVariable_ : spareFixed_) = std::move(road.resampler);
  road = Road{};
}

void VarispeedKernel::feed(Road& road) {
  if (road.kind == Kind::copy) {
    const uint64_t from = road.fed + road.skip;
    road.skip = 0;
    // In runs: the history's (before and after its wrap), then the slice's.
    for (uint64_t at = from; at < inputEnd_;) {
      size_t count = 0;
      const bool straight = &road == &active_ && !isFading_ && road.pendingFrames() == 0;
      for (uint32_t c = 0; c < channels_; ++c) {
        const float* start = input(c, at, count);
        if (straight) {
          planes_[c] = const_cast<float*>(start);
        } else {
          road.pending[c].insert(road.pending[c].end(), start, start + count);
        }
      }
      if (straight) output_.append(planes_.data(), static_cast<uint32_t>(count));
      road.made += count;
      at += count;
    }
    road.fed = inputEnd_;
    return;
  }
  if (!road.resampler) return;
  const bool variable = road.kind == Kind::variable;
  const uint32_t channels = channels_;
  const uint32_t planeCount = variable ? channels + 2 : channels;
  const size_t room = chunkFrames * static_cast<size_t>(1 / minimumRate) + 1024;
  // Kept between slices: a steady slice allocates nothing. Left
  // uninitialised, so only the pages libsoxr writes are ever touched.
  if (scratchRoom_ < room) {
    scratch_.clear();
    scratchRoom_ = room;
  }
  while (scratch_.size() < planeCount) scratch_.emplace_back(new float[room]);
  planes_.resize(planeCount);
  inputs_.resize(planeCount);
  from_.resize(channels);
  for (uint32_t p = 0; p < planeCount; ++p) planes_[p] = scratch_[p].get();
  if (variable && ramp_.size() < chunkFrames) {
    ramp_.resize(chunkFrames);
    ones_.assign(chunkFrames, 1.0f);
  }
  // The variable road makes no more than the slice asks for: the input it
  // has not read waits in the history, so a new rate set between slices
  // applies to the next slice's output rather than after a cushion made at
  // the old rate.
  // It reads on regardless while what it leaves would outrun the history
  // (slices far longer than the cushion).
  const bool onDemand = variable && &road == &active_;
  const size_t ready = output_.waiting() + road.pendingFrames();
  size_t wanted = onDemand ? (ready < sliceFrames_ ? sliceFrames_ - ready : 0) : SIZE_MAX;
  const auto satisfied = [&](uint64_t fed) {
    return wanted == 0 && fed + historyFrames >= inputEnd_;
  };
  while (road.fed < inputEnd_ && !satisfied(road.fed)) {
    size_t run = 0;
    for (uint32_t c = 0; c < channels; ++c) from_[c] = input(c, road.fed, run);
    // A chunk never spans two runs; libsoxr's output does not depend on
    // how its input is cut.
    // On demand, libsoxr is handed about the input the output still wanted
    // stands for: it takes all it is given into its own queue, so a whole
    // chunk a slice, made into output only as slices ask, grew that queue
    // without end while the rate kept moving. What it is not handed waits
    // in the history.
    const size_t step =
        onDemand && wanted > 0
            ? std::max(onDemandStepFrames,
                       static_cast<size_t>(std::ceil(static_cast<double>(wanted) * road.rate)))
            : chunkFrames;
    const size_t chunk =
        std::min({static_cast<size_t>(inputEnd_ - road.fed), step, chunkFrames, run});
    if (variable) {
      const double first = static_cast<double>(road.fed) - road.base;
      for (size_t i = 0; i < chunk; ++i) ramp_[i] = static_cast<float>(first + static_cast<double>(i));
    }
    size_t done = 0;
    for (;;) {
      for (uint32_t c = 0; c < channels; ++c) inputs_[c] = from_[c] + done;
      if (variable) {
        inputs_[channels] = ramp_.data() + done;
        inputs_[channels + 1] = ones_.data() + done;
      }
      size_t taken = 0;
      // While a glide waits for its start, output comes in short steps so
      // that it starts close to it.
      const size_t callRoom =
          std::min(road.glideAt >= 0 ? glideStepFrames : room, wanted > 0 ? wanted : room);
      const long made = road.resampler->processInto(inputs_.data(), chunk - done, taken,
                                                     planes_.data(), callRoom);
      if (made < 0) {
        // A resampler that fails stays silent rather than stall the stream.
        road.fed = inputEnd_;
        return;
      }
      const auto count = static_cast<size_t>(made);
      size_t first = 0;
      if (variable) {
        const float* ramp = planes_[channels];
        const float* ones = planes_[channels + 1];
        // Until the splice: the warm-up, and the first frames, whose
        // position channels are still rising from the silence before them.
        while (road.spliceAt >= 0 && first < count &&
               (ones[first] < 0.9f ||
                road.base + ramp[first] / ones[first] < road.spliceAt - road.rate / 2))
          ++first;
        if (first < count) {
          road.spliceAt = -1;
          road.last = road.base + ramp[count - 1] / ones[count - 1];
          if (road.glideAt >= 0 && road.last >= road.glideAt) {
            road.glideAt = -1;
            road.resampler->setInputPerOutput(target_, sliceFrames_);
            road.rate = target_;
          }
        }
      } else {
        first = static_cast<size_t>(std::min<uint64_t>(road.skip, count));
        road.skip -= first;
        road.made += count;
      }
      if (&road == &active_ && !isFading_ && road.pendingFrames() == 0) {
        // Alone on the road: straight to the output.
        for (uint32_t c = 0; c < channels; ++c) planes_[c] += first;
        output_.append(planes_.data(), static_cast<uint32_t>(count - first));
        for (uint32_t c = 0; c < channels; ++c) planes_[c] = scratch_[c].get();
      } else {
        for (uint32_t c = 0; c < channels; ++c)
          road.pending[c].insert(road.pending[c].end(), planes_[c] + first, planes_[c] + count);
      }
      done += taken;
      if (onDemand) {
        wanted -= std::min(wanted, count - first);
        if (satisfied(road.fed + done)) {
          road.fed += done;
          return;
        }
      }
      if (done >= chunk && count < callRoom) break;
    }
    road.fed += chunk;
  }
}

void VarispeedKernel::merge() {
  const size_t n = mergeable();
  if (n == 0) return;
  if (isFading_) {
    // Equal gains summing to one: both roads play the same input at the
    // same rate, lined up, so the sum keeps the level.
    for (uint32_t c = 0; c < channels_; ++c) {
      float* next = active_.pending[c].data();
      const float* old = fading_.pending[c].data();
      for (size_t i = 0; i < n; ++i) {
        const uint32_t at = faded_ + static_cast<uint32_t>(i);
        if (at >= fadeFrames) break;
        const float g = static_cast<float>(at + 1) / static_cast<float>(fadeFrames + 1);
        next[i] = old[i] + g * (next[i] - old[i]);
      }
    }
    faded_ += static_cast<uint32_t>(std::min<size_t>(n, fadeFrames));
  }
  for (uint32_t c = 0; c < channels_; ++c) planes_[c] = active_.pending[c].data();
  output_.append(planes_.data(), static_cast<uint32_t>(n));
  for (auto* road : {&active_, &fading_})
    for (auto& channel : road->pending)
      channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(
                                                           std::min(n, channel.size())));
  if (isFading_ && faded_ >= fadeFrames) {
    retire(fading_);
    isFading_ = false;
    faded_ = 0;
    // What the new road made beyond the old one goes out now, before its
    // next output goes straight to the output.
    if (const size_t rest = active_.pendingFrames()) {
      for (uint32_t c = 0; c < channels_; ++c) planes_[c] = active_.pending[c].data();
      output_.append(planes_.data(), static_cast<uint32_t>(rest));
      for (auto& channel : active_.pending) channel.clear();
    }
  }
}

void VarispeedKernel::switchTo(Kind kind, double rate) {
  const double splice = active_.nextPosition();
  fading_ = std::move(active_);
  startRoad(active_, kind, rate, splice);
  isFading_ = true;
  faded_ = 0;
}

void VarispeedKernel::moveTo(double rate) {
  // Not fading, so the active road's output is in output_ (and any pending
  // after it): the listener is at the first frame waiting.
  const double heard = listenerPosition();
  fading_ = std::move(active_);
  std::vector<std::vector<float>> taken;
  output_.takeBack(output_.waiting(), taken);
  for (uint32_t c = 0; c < channels_; ++c) {
    taken[c].insert(taken[c].end(), fading_.pending[c].begin(), fading_.pending[c].end());
    fading_.pending[c] = std::move(taken[c]);
  }
  // The old road plays on under the crossfade, after what it had made.
  startRoad(active_, Kind::variable, fading_.rate, heard);
  active_.glideAt = heard + fadeFrames * fading_.rate;
  target_ = rate;
  isFading_ = true;
  faded_ = 0;
}

void VarispeedKernel::process(const float* const* in, uint32_t inFrames, float* const* out,
                              uint32_t channelCount, uint32_t frames, double rate, bool bypass) {
  if (channelCount == 0) return;
  sliceFrames_ = frames;
  // Bypassed, the rate is 1 and the copy road plays once it is reached.
  const double r = bypass ? 1.0 : bounded(rate, minimumRate, maximumRate, 1);
  if (channels_ != channelCount) {
    reset();
    channels_ = channelCount;
    // A running stream allocates no more, whatever its slices. The input
    // fills the ring within a few seconds at most: its pages come in at once.
    for (uint32_t c = 0; c < channelCount; ++c) {
      history_.emplace_back(new float[historyFrames]);
      prefaultForWriting(history_.back().get(), historyFrames * sizeof(float));
    }
    output_.setChannelCount(channelCount);
    planes_.resize(channelCount);
  }

  const Kind still = bypass ? Kind::copy : Kind::fixed;
  if (active_.kind == Kind::none) {
    startRoad(active_, still, r, -1);
    target_ = r;
    steady_ = 0;
  } else if (isFading_) {
    // Applied once the crossfade is over.
    target_ = r;
  } else if (active_.kind != Kind::variable) {
    if (r != active_.rate) {
      // The rate moves: the variable road takes over at the old rate, then
      // glides.
      moveTo(r);
      steady_ = 0;
    } else if (active_.kind != still) {
      // Into or out of bypass at rate 1: the same rate on both roads.
      switchTo(still, r);
    }
  } else if (r != target_ || r != active_.rate) {
    target_ = r;
    active_.glideAt = -1;
    active_.resampler->setInputPerOutput(r, frames);
    active_.rate = r;
    steady_ = 0;
  } else if (steady_ >= (bypass ? uint64_t{frames} : settleFrames)) {
    switchTo(still, r);
  }

  // The roads read the slice's input where it lies (the history before
  // it), and its end joins the history once every road has read it.
  in_ = in;
  sliceStart_ = inputEnd_;
  inputEnd_ += inFrames;

  if (active_.kind != Kind::copy && !active_.resampler) {
    for (uint32_t c = 0; c < channelCount; ++c) std::fill_n(out[c], frames, 0.0f);
    keep(in, inFrames);
    in_ = nullptr;
    return;
  }
  feed(active_);
  if (isFading_) feed(fading_);
  merge();
  if (!isFading_ && active_.kind == Kind::variable) {
    steady_ += frames;
    if (target_ != active_.rate) {
      active_.resampler->setInputPerOutput(target_, frames);
      active_.rate = target_;
      steady_ = 0;
    }
  }

  keep(in, inFrames);
  in_ = nullptr;
  sliceStart_ = inputEnd_;
  output_.take(out, frames);
}

}  // namespace platform::audio
