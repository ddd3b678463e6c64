/*
 * Runs an engine's output and input on ALSA streams. A start call opens the device in the graph's
 * format, wraps the callback in an adapter where the device settled on something else, and only
 * then replaces the stream in use. Output pulls graph slices into device periods; input pushes
 * captured periods into a ring that the input node reads. Replaced streams are asked to stop and
 * parked in a list, which the caller empties with takeReleased, so that the wait for a device can
 * happen outside its locks. Nothing here takes a lock, so callers must serialise the calls.
 */
#include "platform/audio/engine/AVAudioEngineDeviceIO.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/dsp/PlanarFifo.h"
#include "platform/audio/dsp/PlanarResampler.h"
#include "platform/audio/hardware/ALSADevices.h"

namespace platform::audio {

namespace {

// Opens `device` in `format`; the platform's error in `error` when it can't.
std::unique_ptr<ALSAStream> openDevice(AudioDeviceID device, ALSAStream::Direction direction,
                                       const AVAudioFormat& format, uint32_t periodFrames,
                                       std::optional<AudioError>& error) {
  const auto pcm = ALSADevices::pcmName(device);
  if (!pcm) {
    error = AudioError::fromStatus(kAudioHardwareBadDeviceError);
    return nullptr;
  }
  ALSAStream::Request request;
  request.pcm = *pcm;
  request.direction = direction;
  request.sampleRate = format.sampleRate();
  request.channels = format.channelCount();
  request.periodFrames = periodFrames;
  return ALSAStream::open(request, error);
}

// Frames at `to` Hz that `frames` frames at `from` Hz make, rounded up.
uint32_t framesAtRate(uint32_t frames, double from, double to) {
  // 512 frames at 48000 Hz are 470.4 at 44100 Hz, so this gives 471. The floor of 1 keeps buffers
  // sized from it from being empty.
  return std::max(1u, static_cast<uint32_t>(std::ceil(frames * to / from)));
}

// Interleaved `frames` of `wanted` channels into `channels`: a mono device
// gets their mean, a larger one silence in its extra channels.
void fitInterleaved(const float* in, uint32_t wanted, float* out, uint32_t channels,
                    uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    const float* from = &in[size_t{i} * wanted];
    float* to = &out[size_t{i} * channels];
    // Stereo samples 0.2 and 0.6 become 0.4: dividing by the channel count keeps the mix within
    // the range of its inputs.
    if (channels == 1 && wanted > 1) {
      float sum = 0;
      for (uint32_t c = 0; c < wanted; ++c) sum += from[c];
      to[0] = sum / static_cast<float>(wanted);
      continue;
    }
    // Source channels beyond the device's count are dropped: four channels into two keep only the
    // first two.
    for (uint32_t c = 0; c < channels; ++c) to[c] = c < wanted ? from[c] : 0.0f;
  }
}

// Interleaved frames into planes.
void deinterleave(const float* in, uint32_t channels, uint32_t frames,
                  std::vector<std::vector<float>>& planes) {
  // The planes must already hold `frames` samples each; nothing is resized here.
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) planes[c][i] = in[size_t{i} * channels + c];
}

// The graph's slices made into the device's periods: fitted to the device's
// channel count and, where the device took another rate than the graph's,
// resampled (libsoxr) so that what is heard keeps its pitch. Everything is
// sized when the stream opens; a period allocates nothing.
class OutputAdapter {
 public:
  // Returns null when no resampler can be made for the two rates. With equal rates resampler_
  // stays null, which is how fill recognises that only the channels need fitting.
  static std::unique_ptr<OutputAdapter> make(AVAudioEngineDeviceIO::Render render,
                                             uint32_t wanted, double graphRate,
                                             double deviceRate, uint32_t period) {
    std::unique_ptr<OutputAdapter> adapter(new OutputAdapter);
    adapter->render_ = std::move(render);
    adapter->wanted_ = wanted;
    adapter->slice_ = period;
    if (graphRate != deviceRate) {
      adapter->resampler_ = PlanarResampler::make(graphRate, deviceRate, wanted);
      if (!adapter->resampler_) return nullptr;
      // Graph frames that yield at least one device period: for a period of 512 at 48000 Hz and a
      // graph at 44100 Hz, 471.
      adapter->slice_ = framesAtRate(period, deviceRate, graphRate);
      adapter->planes_.assign(wanted, std::vector<float>(adapter->slice_));
      adapter->inputs_.resize(wanted);
      // Room for four converted slices plus two periods, so a slice fits on top of what earlier
      // periods left. With the slice of 471 above, that is 513 * 4 + 1024 = 3076 frames.
      adapter->fifo_ = std::make_unique<PlanarFifo>(
          wanted, framesAtRate(adapter->slice_, graphRate, deviceRate) * 4 + size_t{period} * 2);
      adapter->converted_.resize(size_t{period} * wanted);
    }
    adapter->graph_.resize(size_t{adapter->slice_} * wanted);
    return adapter;
  }

  // Writes one device period. `frames` must not exceed the period given to make, since graph_ and
  // converted_ were sized for it and are not checked here.
  void fill(float* out, uint32_t frames, uint32_t channels) {
    if (!resampler_) {
      render_(graph_.data(), frames, wanted_);
      fitInterleaved(graph_.data(), wanted_, out, channels, frames);
      return;
    }
    // Bounded: a resampler still filling its delay gives less at first.
    for (int slices = 0; fifo_->size() < frames && slices < 64; ++slices) {
      // A whole slice is rendered even if the fifo lacks only a few frames. The surplus stays for
      // later: 471 frames make about 512.65, and once the leftovers add up to a full period, that
      // period renders nothing.
      render_(graph_.data(), slice_, wanted_);
      deinterleave(graph_.data(), wanted_, slice_, planes_);
      size_t done = 0;
      while (done < slice_ && fifo_->room() > 0) {
        // The resampler may take only part of the slice, so each round points the inputs at the
        // first frame not yet taken.
        for (uint32_t c = 0; c < wanted_; ++c) inputs_[c] = planes_[c].data() + done;
        size_t taken = 0;
        float* const* tail = fifo_->tail();
        const long made = resampler_->processInto(inputs_.data(), slice_ - done, taken, tail,
                                                  fifo_->room());
        if (made < 0) break;
        // The resampler wrote straight into the fifo's tail; this makes those frames count, so the
        // tail has to be fetched again before the next write.
        fifo_->grew(static_cast<size_t>(made));
        done += taken;
        // No frame taken and none made means another round would change nothing, and the loop
        // would never end.
        if (taken == 0 && made == 0) break;
      }
    }
    fifo_->take(converted_.data(), frames);
    fitInterleaved(converted_.data(), wanted_, out, channels, frames);
  }

 private:
  OutputAdapter() = default;
  AVAudioEngineDeviceIO::Render render_;
  uint32_t wanted_ = 2;
  uint32_t slice_ = 0;  // graph frames rendered at a time
  std::vector<float> graph_;
  std::unique_ptr<PlanarResampler> resampler_;
  std::vector<std::vector<float>> planes_;
  std::vector<const float*> inputs_;
  // Carries converted frames from one period to the next, since slices and periods rarely match
  // exactly.
  std::unique_ptr<PlanarFifo> fifo_;
  std::vector<float> converted_;
};

// A capture device's periods made into the graph's rate before they reach
// the ring the input node reads (as the output side, sized once).
class InputAdapter {
 public:
  // Only the rate is converted: the ring receives the device's own channel count. Returns null
  // when no resampler can be made.
  static std::unique_ptr<InputAdapter> make(std::shared_ptr<CaptureRing> ring, uint32_t channels,
                                            double deviceRate, double graphRate,
                                            uint32_t period) {
    std::unique_ptr<InputAdapter> adapter(new InputAdapter);
    adapter->ring_ = std::move(ring);
    adapter->channels_ = channels;
    adapter->resampler_ = PlanarResampler::make(deviceRate, graphRate, channels);
    if (!adapter->resampler_) return nullptr;
    adapter->planes_.assign(channels, std::vector<float>(period));
    adapter->inputs_.resize(channels);
    adapter->fifo_ =
        std::make_unique<PlanarFifo>(channels, framesAtRate(period, deviceRate, graphRate) + 1024);
    // As many frames as the fifo was asked to hold, so that everything in it can be drained in one
    // go.
    adapter->converted_.resize((framesAtRate(period, deviceRate, graphRate) + 1024) * channels);
    return adapter;
  }

  // Converts one captured period. `frames` must not exceed the period given to make, which sized
  // the planes.
  void take(const float* in, uint32_t frames) {
    deinterleave(in, channels_, frames, planes_);
    size_t done = 0;
    while (done < frames) {
      for (uint32_t c = 0; c < channels_; ++c) inputs_[c] = planes_[c].data() + done;
      size_t taken = 0;
      float* const* tail = fifo_->tail();
      const long made =
          resampler_->processInto(inputs_.data(), frames - done, taken, tail, fifo_->room());
      // A resampler error gives up the rest of this period; what earlier rounds made is already in
      // the ring.
      if (made < 0) return;
      fifo_->grew(static_cast<size_t>(made));
      done += taken;
      const auto ready = static_cast<uint32_t>(fifo_->size());
      // Emptying the fifo in every round gives the resampler its full room again and leaves no
      // converted frames waiting for the next period.
      fifo_->take(converted_.data(), ready);
      ring_->write(converted_.data(), ready);
      if (taken == 0 && made == 0) return;
    }
  }

 private:
  InputAdapter() = default;
  std::shared_ptr<CaptureRing> ring_;
  uint32_t channels_ = 2;
  std::unique_ptr<PlanarResampler> resampler_;
  std::vector<std::vector<float>> planes_;
  std::vector<const float*> inputs_;
  std::unique_ptr<PlanarFifo> fifo_;
  std::vector<float> converted_;
};

}  // namespace

bool AVAudioEngineDeviceIO::drives(AudioDeviceID device) {
  return !AudioHardware::isSimulated(device) && ALSADevices::pcmName(device).has_value();
}

// The new stream is opened and its adapter made before the old one is touched, so a failure leaves
// playback as it was, except after the busy retry below.
std::optional<AudioError> AVAudioEngineDeviceIO::start(AudioDeviceID device,
                                                       const AVAudioOutputNode& output,
                                                       Render render,
                                                       ALSAStream::FailureHandler onFailure,
                                                       const std::function<void()>& beforeStart) {
  uint32_t period = 512;
  if (auto unit = output.audioUnit()) {
    uint32_t frames = 0;
    uint32_t size = sizeof frames;
    if (AudioUnitGetProperty(*unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                             &frames, &size) == noErr &&
        frames > 0) {
      period = frames;
    }
  }
  const auto format = output.outputFormat(0);
  std::optional<AudioError> error;
  auto stream = openDevice(device, ALSAStream::Direction::playback, *format, period, error);
  if (!stream && stream_ && error && error->code == kAudioDevicePermissionsError) {
    // Busy: perhaps the hardware playing now under another name, which must
    // close before it opens again.
    stop();
    // Asking the old stream to stop is not enough here: it has to be destroyed to free the
    // hardware. From this point it is gone, even if the second open fails too.
    takeReleased().clear();
    stream = openDevice(device, ALSAStream::Direction::playback, *format, period, error);
  }
  if (!stream) return error;
  const uint32_t wanted = std::max(1u, format->channelCount());
  Render pull = std::move(render);
  if (stream->channels() != wanted || stream->sampleRate() != format->sampleRate()) {
    std::shared_ptr<OutputAdapter> adapter = OutputAdapter::make(
        std::move(pull), wanted, format->sampleRate(), stream->sampleRate(),
        stream->periodFrames());
    if (!adapter) return AudioError::fromStatus(kAudioDeviceUnsupportedFormatError);
    // The callback shares ownership of the adapter, which keeps its buffers alive for as long as
    // the stream can call it.
    pull = [adapter](float* out, uint32_t frames, uint32_t channels) {
      adapter->fill(out, frames, channels);
    };
  }
  // The new device works: the old one goes now.
  stop();
  // Runs once the old stream has been told to stop and before the new one can ask for its first
  // period.
  if (beforeStart) beforeStart();
  stream->start(std::move(pull), &counters_, std::move(onFailure));
  stream_ = std::move(stream);
  return std::nullopt;
}

void AVAudioEngineDeviceIO::stop() {
  release(std::move(stream_));
}

// Ignores null, so stopping twice is harmless. The stream is only asked to stop here; its end
// comes when whoever empties released_ destroys it.
void AVAudioEngineDeviceIO::release(std::unique_ptr<ALSAStream> stream) {
  if (!stream) return;
  stream->requestStop();
  released_.push_back(std::move(stream));
}

std::vector<std::unique_ptr<ALSAStream>> AVAudioEngineDeviceIO::takeReleased() {
  std::vector<std::unique_ptr<ALSAStream>> taken;
  std::vector<std::unique_ptr<ALSAStream>> kept;
  // A stream whose own thread is the caller stays in the list, because a thread cannot wait for
  // itself to end. A later call from another thread takes it.
  for (auto& stream : released_)
    (stream->onOwnThread() ? kept : taken).push_back(std::move(stream));
  released_ = std::move(kept);
  return taken;
}

std::optional<AudioError> AVAudioEngineDeviceIO::startInput(AudioDeviceID device,
                                                            AVAudioInputNode& input,
                                                            const AVAudioFormat& format,
                                                            uint32_t periodFrames,
                                                            ALSAStream::FailureHandler onFailure) {
  std::optional<AudioError> error;
  auto stream = openDevice(device, ALSAStream::Direction::capture, format, periodFrames, error);
  if (!stream && input_ && error && error->code == kAudioDevicePermissionsError) {
    // Busy: perhaps the hardware capturing now under another name.
    stopInput();
    takeReleased().clear();
    stream = openDevice(device, ALSAStream::Direction::capture, format, periodFrames, error);
  }
  if (!stream) return error;
  // The ring holds the node's rate (the device's own, unless the device
  // gave another than it said): eight periods of room; reading starts with
  // two held.
  const double graphRate = format.sampleRate();
  // Periods are counted in graph frames: 512 captured at 48000 Hz for a graph at 44100 Hz give
  // 471, hence a ring of 3768 frames that starts reading at 942.
  const uint32_t period = framesAtRate(stream->periodFrames(), stream->sampleRate(), graphRate);
  // The ring counts its losses in the same xruns counter the stream is given, so both kinds of
  // overrun add up in one figure.
  auto ring = std::make_shared<CaptureRing>(stream->channels(), period * 8, period * 2,
                                            &inputCounters_.xruns, stream->pcmName());
  Render take;
  if (stream->sampleRate() == graphRate) {
    take = [ring](float* in, uint32_t frames, uint32_t) { ring->write(in, frames); };
  } else {
    std::shared_ptr<InputAdapter> adapter = InputAdapter::make(
        ring, stream->channels(), stream->sampleRate(), graphRate, stream->periodFrames());
    if (!adapter) return AudioError::fromStatus(kAudioDeviceUnsupportedFormatError);
    take = [adapter](float* in, uint32_t frames, uint32_t) { adapter->take(in, frames); };
  }
  // The new device works: the old capture goes now.
  stopInput();
  stream->start(std::move(take), &inputCounters_, std::move(onFailure));
  // Must follow stopInput, which clears the capture source and would otherwise take the new ring
  // away from the same node. Periods captured before this line wait in the ring.
  input.setCaptureSource(ring);
  inputNode_ = &input;
  input_ = std::move(stream);
  return std::nullopt;
}

void AVAudioEngineDeviceIO::stopInput() {
  if (!input_) return;
  release(std::move(input_));
  // The callback holds its own reference to the ring, so a last period still arriving has
  // somewhere to go after the node lets go of it.
  inputNode_->setCaptureSource(nullptr);
  inputNode_ = nullptr;
}

// Streams hold pointers to this object's counters, so they are ended here while the members still
// exist. The input node must be alive too: the engine declares its nodes before this object, so
// they are destroyed after it.
AVAudioEngineDeviceIO::~AVAudioEngineDeviceIO() {
  stopInput();
  stop();
  // Ends every parked stream, including those takeReleased would have kept back.
  released_.clear();
}

}  // namespace platform::audio
