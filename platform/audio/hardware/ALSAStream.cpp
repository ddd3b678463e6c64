#include "platform/audio/hardware/ALSAStream.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/hardware/ALSALibrary.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

// The device's formats in the order we prefer them: the most precise first.
constexpr std::array<std::pair<snd_pcm_format_t, DeviceSampleFormat>, 5> preferredFormats{{
    {SND_PCM_FORMAT_S32_LE, DeviceSampleFormat::int32},
    {SND_PCM_FORMAT_FLOAT_LE, DeviceSampleFormat::float32},
    {SND_PCM_FORMAT_S24_LE, DeviceSampleFormat::int24in32},
    {SND_PCM_FORMAT_S24_3LE, DeviceSampleFormat::int24packed},
    {SND_PCM_FORMAT_S16_LE, DeviceSampleFormat::int16},
}};

OSStatus statusFor(int alsaError) {
  switch (-alsaError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return kAudioHardwareBadDeviceError;
    case EBUSY:
    case EACCES:
    case EPERM:
      return kAudioDevicePermissionsError;
    default:
      return kAudioHardwareUnspecifiedError;
  }
}

AudioError deviceError(OSStatus status, const std::string& pcm, const std::string& reason) {
  AudioError error = AudioError::fromStatus(status);
  error.localizedDescription = "The audio device \"" + pcm + "\" cannot be used: " + reason;
  return error;
}

// A write to a pipe whose reader has gone (the file plugin's "|program"
// once the program exits) raises SIGPIPE, whose default ends the process.
// Held back on this thread for the scope, the write fails with EPIPE
// instead and the device fails like any other. A SIGPIPE raised meanwhile
// is taken off before the mask is restored, so it is never delivered late.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe_, &before);
    blockedHere_ = sigismember(&before, SIGPIPE) == 0;
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~BrokenPipeHeld() {
    if (!blockedHere_) return;  // the caller holds it back itself
    if (!pendingBefore_) {
      const timespec none{};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe_, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

 private:
  sigset_t pipe_;
  bool blockedHere_ = false;
  bool pendingBefore_ = false;
};

// Lowest real-time priority when the system grants it; an ordinary thread
// otherwise.
void askForRealTime() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

namespace {
constexpr double defaultOpenTimeout = 5.0;
std::atomic<double> openTimeoutSeconds{defaultOpenTimeout};
constexpr double defaultStallTimeout = 4.0;
std::atomic<double> stallTimeoutSeconds{defaultStallTimeout};
constexpr double defaultCloseTimeout = 2.0;
std::atomic<double> closeTimeoutSeconds{defaultCloseTimeout};

using PCMKey = std::pair<std::string, ALSAStream::Direction>;

// The PCMs (and directions) still held by a thread we gave up on: an open
// that blocked, a stream whose transfer stalled, or a close that overran. A new open of one is
// refused at once, with the reason: it would block as well, and a PCM that
// blocks for good would cost a thread and a descriptor per attempt.
struct HeldPCMs {
  std::mutex mutex;
  std::multimap<PCMKey, std::string> held;

  void hold(const PCMKey& key, std::string reason) {
    std::lock_guard lock(mutex);
    held.emplace(key, std::move(reason));
  }
  void release(const PCMKey& key) {
    std::lock_guard lock(mutex);
    if (auto found = held.find(key); found != held.end()) held.erase(found);
  }
  std::optional<std::string> reasonFor(const PCMKey& key) {
    std::lock_guard lock(mutex);
    auto found = held.find(key);
    if (found == held.end()) return std::nullopt;
    return found->second;
  }
};

HeldPCMs& heldPCMs() {
  static auto* held = new HeldPCMs;
  return *held;
}

std::string notOpenedInTime() {
  return fmt::format("it did not open within {} s", ALSAStream::openTimeout());
}

const log::Logger& deviceLog() {
  static const log::Logger logger("com.apple.coreaudio", "avae");
  return logger;
}

using Clock = std::chrono::steady_clock;

int64_t nanosecondsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

Clock::duration stallLimit() {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(ALSAStream::stallTimeout()));
}

// What `transfer` answers for a thread given up meanwhile.
constexpr int givenUpMeanwhile = 1;
}  // namespace

struct ALSAStream::Device {
  static constexpr uint64_t givenUp = ~uint64_t{0};

  snd_pcm_t* pcm = nullptr;
  std::vector<uint8_t> bytes;  // what alsa-lib reads (fills) during a transfer
  PCMKey key;
  std::atomic<bool> stop{false};
  // Twice the transfers begun, plus one while one runs; `givenUp` once the
  // thread is given up. Only the thread moves it, but for the one step from
  // inside a transfer to `givenUp`, which the stream takes.
  std::atomic<uint64_t> state{0};
  std::atomic<int64_t> transferBegan{0};  // steady clock, nanoseconds

  // The thread has ended; the stream stops. Wakes the watchdog and a stop.
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool stopping = false;

  ~Device() {
    if (pcm != nullptr) {
      const BrokenPipeHeld held;  // closing flushes what the file plugin holds
      const ALSALibrary& alsa = *alsaLibrary();  // loaded: the PCM opened
      alsa.snd_pcm_drop(pcm);
      alsa.snd_pcm_close(pcm);
    }
    if (state.load() == givenUp) heldPCMs().release(key);
  }

  void beginTransfer() {
    transferBegan.store(nanosecondsNow());
    state.store(state.load() + 1);
  }
  // False when the thread was given up during the transfer: it must then
  // touch nothing of the stream's.
  bool endTransfer() {
    uint64_t running = state.load();
    return running != givenUp && state.compare_exchange_strong(running, running + 1);
  }
  // When the transfer running now counts as stalled; a while from now when
  // none runs.
  Clock::time_point stallDeadline() const {
    const uint64_t now = state.load();
    if (now % 2 == 1 && now != givenUp)
      return Clock::time_point(std::chrono::nanoseconds(transferBegan.load())) + stallLimit();
    return Clock::now() + stallLimit();
  }
};

double ALSAStream::openTimeout() {
  return openTimeoutSeconds.load();
}

void ALSAStream::setOpenTimeout(double seconds) {
  openTimeoutSeconds.store(seconds > 0 ? seconds : defaultOpenTimeout);
}

double ALSAStream::stallTimeout() {
  return stallTimeoutSeconds.load();
}

void ALSAStream::setStallTimeout(double seconds) {
  stallTimeoutSeconds.store(seconds > 0 ? seconds : defaultStallTimeout);
}

double ALSAStream::closeTimeout() {
  return closeTimeoutSeconds.load();
}

void ALSAStream::setCloseTimeout(double seconds) {
  closeTimeoutSeconds.store(seconds > 0 ? seconds : defaultCloseTimeout);
}

std::unique_ptr<ALSAStream> ALSAStream::open(const Request& request,
                                             std::optional<AudioError>& error) {
  // alsa-lib may block for good inside the open (a plugin's file on a FIFO):
  // the open runs on a thread of its own, and the caller waits a while.
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    std::unique_ptr<ALSAStream> stream;
    std::optional<AudioError> error;
  };
  const PCMKey key{request.pcm, request.direction};
  if (auto reason = heldPCMs().reasonFor(key)) {
    error = deviceError(kAudioHardwareUnspecifiedError, request.pcm, *reason);
    return nullptr;
  }
  auto attempt = std::make_shared<Attempt>();
  std::thread opener([attempt, request, key] {
    std::optional<AudioError> failure;
    auto stream = openNow(request, failure);
    {
      std::lock_guard lock(attempt->mutex);
      if (!attempt->abandoned) {
        attempt->stream = std::move(stream);
        attempt->error = std::move(failure);
        attempt->finished = true;
        attempt->done.notify_all();
        return;
      }
    }
    stream.reset();  // too late: it closes here, and only then may the PCM be tried again
    heldPCMs().release(key);
  });
  std::unique_lock lock(attempt->mutex);
  const auto wait = std::chrono::duration<double>(openTimeout());
  if (!attempt->done.wait_for(lock, wait, [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    // Marked while the attempt is locked: the opener, should it finish now,
    // unmarks it only after.
    heldPCMs().hold(key, notOpenedInTime());
    lock.unlock();
    opener.detach();
    error = deviceError(kAudioHardwareUnspecifiedError, request.pcm, notOpenedInTime());
    return nullptr;
  }
  lock.unlock();
  opener.join();
  error = std::move(attempt->error);
  return std::move(attempt->stream);
}

std::unique_ptr<ALSAStream> ALSAStream::openNow(const Request& request,
                                                std::optional<AudioError>& error) {
  error.reset();
  const ALSALibrary* library = alsaLibrary();
  if (!library) {
    error = deviceError(kAudioHardwareUnspecifiedError, request.pcm, alsaLibraryError());
    return nullptr;
  }
  const ALSALibrary& alsa = *library;
  const bool playback = request.direction == Direction::playback;
  snd_pcm_t* pcm = nullptr;
  int status = alsa.snd_pcm_open(&pcm, request.pcm.c_str(),
                                 playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                                 SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE);
  if (status < 0) {
    error = deviceError(statusFor(status), request.pcm, alsa.snd_strerror(status));
    return nullptr;
  }
  std::unique_ptr<ALSAStream> stream(new ALSAStream);
  stream->device_ = std::make_shared<Device>();
  stream->device_->pcm = pcm;  // closed with the last hold on it from here on
  stream->device_->key = {request.pcm, request.direction};
  stream->direction_ = request.direction;
  stream->name_ = request.pcm;

  auto fail = [&](OSStatus code, const std::string& reason) {
    error = deviceError(code, request.pcm, reason);
    return nullptr;
  };
  snd_pcm_hw_params_t* hw = nullptr;
  if ((status = alsa.snd_pcm_hw_params_malloc(&hw)) < 0)
    return fail(statusFor(status), alsa.snd_strerror(status));
  const std::unique_ptr<snd_pcm_hw_params_t, decltype(alsa.snd_pcm_hw_params_free)> hwHeld(
      hw, alsa.snd_pcm_hw_params_free);
  if ((status = alsa.snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (status = alsa.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    return fail(statusFor(status), alsa.snd_strerror(status));
  }
  bool formatChosen = false;
  for (const auto& [format, ours] : preferredFormats) {
    if (alsa.snd_pcm_hw_params_test_format(pcm, hw, format) == 0 &&
        alsa.snd_pcm_hw_params_set_format(pcm, hw, format) == 0) {
      stream->format_ = ours;
      formatChosen = true;
      break;
    }
  }
  if (!formatChosen)
    return fail(kAudioDeviceUnsupportedFormatError, "it takes no linear PCM format we write");
  unsigned channels = std::max(1u, request.channels);
  if ((status = alsa.snd_pcm_hw_params_set_channels_near(pcm, hw, &channels)) < 0)
    return fail(kAudioDeviceUnsupportedFormatError, alsa.snd_strerror(status));
  const auto wanted = static_cast<unsigned>(std::lround(request.sampleRate));
  unsigned rate = wanted;
  if (!(request.sampleRate > 0) ||
      alsa.snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 || rate == 0) {
    return fail(kAudioDeviceUnsupportedFormatError,
                "it takes no rate near " + std::to_string(wanted) + " Hz");
  }
  snd_pcm_uframes_t period = std::max<uint32_t>(16, request.periodFrames);
  // A working device's transfer lasts a period: a period near the stall
  // limit would have it judged stalled.
  const auto longest = static_cast<snd_pcm_uframes_t>(rate * stallTimeout() / 4);
  if (period > longest && longest >= 16) {
    deviceLog().info(fmt::format(
        "The audio device \"{}\" was asked for periods of {} frames; it gets {}, a quarter of "
        "the {} s a transfer may take",
        request.pcm, period, longest, stallTimeout()));
    period = longest;
  }
  snd_pcm_uframes_t buffer = period * 2;
  alsa.snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  alsa.snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if ((status = alsa.snd_pcm_hw_params(pcm, hw)) < 0)
    return fail(statusFor(status), alsa.snd_strerror(status));
  alsa.snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  alsa.snd_pcm_hw_params_get_buffer_size(hw, &buffer);

  snd_pcm_sw_params_t* sw = nullptr;
  if ((status = alsa.snd_pcm_sw_params_malloc(&sw)) < 0)
    return fail(statusFor(status), alsa.snd_strerror(status));
  const std::unique_ptr<snd_pcm_sw_params_t, decltype(alsa.snd_pcm_sw_params_free)> swHeld(
      sw, alsa.snd_pcm_sw_params_free);
  alsa.snd_pcm_sw_params_current(pcm, sw);
  // Playback starts once the buffer is full; capture at the first read.
  alsa.snd_pcm_sw_params_set_start_threshold(pcm, sw, playback ? buffer : 1);
  alsa.snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if ((status = alsa.snd_pcm_sw_params(pcm, sw)) < 0 || (status = alsa.snd_pcm_prepare(pcm)) < 0)
    return fail(statusFor(status), alsa.snd_strerror(status));

  stream->channels_ = channels;
  stream->period_ = static_cast<uint32_t>(period);
  stream->buffer_ = static_cast<uint32_t>(buffer);
  stream->rate_ = rate;
  stream->samples_.assign(size_t{stream->period_} * channels, 0.0f);
  stream->device_->bytes.assign(stream->samples_.size() * bytesPerSample(stream->format_), 0);
  return stream;
}

ALSAStream::~ALSAStream() {
  stop();
  closeDevice();
}

void ALSAStream::closeDevice() {
  if (!device_) return;
  struct Closing {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
  };
  auto closing = std::make_shared<Closing>();
  const PCMKey key = device_->key;
  // The PCM closes with the device's last hold: on this thread, unless a
  // thread given up still holds it (which then closes it, if ever it can).
  std::thread closer([device = std::move(device_), closing, key]() mutable {
    device.reset();
    std::lock_guard lock(closing->mutex);
    closing->finished = true;
    closing->done.notify_all();
    if (closing->abandoned) heldPCMs().release(key);
  });
  // A working device may first take what the PCM still buffers, at its
  // pace: the wait allows for that too.
  const double bound = closeTimeout() + (rate_ > 0 ? buffer_ / rate_ : 0);
  std::unique_lock lock(closing->mutex);
  if (closing->done.wait_for(lock, std::chrono::duration<double>(bound),
                             [&] { return closing->finished; })) {
    lock.unlock();
    closer.join();
    return;
  }
  // Held while the attempt is locked: the closer, should it finish now,
  // releases it only after.
  closing->abandoned = true;
  const std::string overran = fmt::format("did not close within {:.3g} s", bound);
  heldPCMs().hold(key, "it " + overran + " and is still closing");
  lock.unlock();
  closer.detach();
  countFailure();
  deviceLog().error(fmt::format(
      "The audio device \"{}\" {}; it is left to close by itself, and refused until it has",
      name_, overran));
}

void ALSAStream::countFailure() {
  own_.failures.fetch_add(1);
  if (shared_ != nullptr) shared_->failures.fetch_add(1);
}

void ALSAStream::start(Callback callback, Counters* shared, FailureHandler onFailure) {
  if (thread_.joinable() || !device_ || device_->state.load() == Device::givenUp) return;
  callback_ = std::move(callback);
  onFailure_ = std::move(onFailure);
  shared_ = shared;
  device_->stop.store(false);
  {
    std::lock_guard lock(device_->mutex);
    device_->finished = false;
    device_->stopping = false;
  }
  thread_ = std::thread([this, device = device_] {
    run(*device);  // given up, the stream may be gone when this returns
    std::lock_guard lock(device->mutex);
    device->finished = true;
    device->changed.notify_all();
  });
  watchdog_ = std::thread([this] { watch(); });
}

void ALSAStream::requestStop() {
  if (!device_) return;
  Device& device = *device_;
  device.stop.store(true);
  {
    std::lock_guard lock(device.mutex);
    device.stopping = true;
  }
  device.changed.notify_all();
}

void ALSAStream::stop() {
  if (!device_) return;
  requestStop();
  Device& device = *device_;
  // Asked from its own callback: the thread ends after this period, and the
  // destructor, called from elsewhere, joins it.
  if (onOwnThread()) return;
  if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
  if (!thread_.joinable()) return;
  // A transfer ends within a period or so, or when it sees the stop; one
  // that does not within the limit will not.
  std::unique_lock lock(device.mutex);
  while (!device.finished && device.state.load() != Device::givenUp) {
    device.changed.wait_until(lock, device.stallDeadline());
    if (device.finished) break;
    lock.unlock();
    giveUpIfStalled();
    lock.lock();
  }
  const bool ended = device.finished;
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // it holds what it uses, and closes the PCM if it returns
  }
}

bool ALSAStream::onOwnThread() const {
  return thread_.get_id() == std::this_thread::get_id();
}

void ALSAStream::watch() {
  Device& device = *device_;
  std::unique_lock lock(device.mutex);
  while (!device.stopping && !device.finished) {
    device.changed.wait_until(lock, device.stallDeadline());
    if (device.stopping || device.finished) return;
    lock.unlock();
    if (giveUpIfStalled()) return;
    lock.lock();
  }
}

bool ALSAStream::giveUpIfStalled() {
  Device& device = *device_;
  uint64_t running = device.state.load();
  if (running % 2 == 0 || running == Device::givenUp) return false;
  const Clock::time_point began(std::chrono::nanoseconds(device.transferBegan.load()));
  if (Clock::now() - began < stallLimit()) return false;
  // Only the transfer seen stalled is given up: one the thread has left
  // (and so the thread itself) goes on.
  if (!device.state.compare_exchange_strong(running, Device::givenUp)) return false;
  const bool playback = direction_ == Direction::playback;
  const std::string reason =
      fmt::format("it {} no data for {} s", playback ? "took" : "gave", stallTimeout());
  heldPCMs().hold(device.key, reason + " and is still held by its stalled transfer");
  failed_.store(true);
  countFailure();
  if (device.stop.load()) {
    deviceLog().error(fmt::format(
        "The audio device \"{}\" stalled while stopping: {}; its thread is left to end by itself",
        name_, reason));
  } else if (onFailure_) {
    onFailure_(reason);
  }
  device.changed.notify_all();
  return true;
}

int ALSAStream::transfer(Device& device, bool playback, size_t frameBytes, uint32_t frames,
                         uint64_t& xruns) {
  const ALSALibrary& alsa = *alsaLibrary();  // loaded: the PCM opened
  snd_pcm_t* pcm = device.pcm;
  uint8_t* bytes = device.bytes.data();
  uint32_t done = 0;
  int failures = 0;
  while (done < frames && !device.stop.load(std::memory_order_relaxed)) {
    if (device.state.load() == Device::givenUp) return givenUpMeanwhile;
    const snd_pcm_sframes_t moved =
        playback ? alsa.snd_pcm_writei(pcm, bytes + done * frameBytes, frames - done)
                 : alsa.snd_pcm_readi(pcm, bytes + done * frameBytes, frames - done);
    if (moved == -EAGAIN) {
      // The device is full (empty): wait for it, a while at most, so that a
      // stop is seen.
      alsa.snd_pcm_wait(pcm, 100);
      continue;
    }
    if (moved < 0) {
      if (moved == -EPIPE || moved == -ESTRPIPE) ++xruns;
      // A device that keeps failing (unplugged, say) ends the stream.
      if (++failures > 8) return static_cast<int>(moved);
      if (const int recovered = alsa.snd_pcm_recover(pcm, static_cast<int>(moved), 1);
          recovered < 0)
        return recovered;
      continue;
    }
    failures = 0;
    done += static_cast<uint32_t>(moved);
  }
  return 0;
}

void ALSAStream::run(Device& device) {
  const BrokenPipeHeld held;  // every write to the device is made on this thread
  askForRealTime();
  const ALSALibrary& alsa = *alsaLibrary();  // loaded: the PCM opened
  snd_pcm_t* pcm = device.pcm;
  const bool playback = direction_ == Direction::playback;
  const size_t count = samples_.size();
  const size_t frameBytes = size_t{channels_} * bytesPerSample(format_);
  // Read here once: from a transfer's start to its end nothing of the
  // stream's is touched, since it may be given up (and the stream gone).
  const uint32_t period = period_;
  uint8_t* bytes = device.bytes.data();
  const Clock::time_point begin = Clock::now();
  uint64_t moved = 0;
  bool devicePaced = false;
  // Playback may run a buffer ahead of the device; capture never ahead of it.
  const uint64_t lead = playback ? buffer_ : 0;
  int error = 0;
  while (!device.stop.load(std::memory_order_relaxed)) {
    if (playback) {
      callback_(samples_.data(), period_, channels_);
      encodeSamples(samples_.data(), count, format_, bytes);
    }
    uint64_t xruns = 0;
    device.beginTransfer();
    const int result = transfer(device, playback, frameBytes, period, xruns);
    // Given up: the stream may be gone, and the device with it for all the
    // caller knows. Nothing more of the stream's is touched.
    if (result == givenUpMeanwhile || !device.endTransfer()) return;
    if (xruns > 0) {
      own_.xruns.fetch_add(xruns);
      if (shared_ != nullptr) shared_->xruns.fetch_add(xruns);
    }
    if ((error = result) < 0) break;
    if (!playback) {
      decodeSamples(bytes, count, format_, samples_.data());
      callback_(samples_.data(), period_, channels_);
    }
    moved += period_;
    own_.frames.fetch_add(period_);
    if (shared_ != nullptr) shared_->frames.fetch_add(period_);
    if (!devicePaced) {
      // A running device that holds frames back keeps its own pace; one
      // that always has room (ALSA's null device) is held to the clock.
      const snd_pcm_sframes_t avail = alsa.snd_pcm_avail_update(pcm);
      if (alsa.snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && avail >= 0 &&
          static_cast<uint64_t>(avail) < buffer_) {
        devicePaced = true;
      } else if (moved > lead) {
        const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>((moved - lead) / rate_));
        std::this_thread::sleep_until(due);
      }
    }
  }
  if (error < 0 && !device.stop.load()) {
    failed_.store(true);
    countFailure();
    if (onFailure_) onFailure_(alsa.snd_strerror(error));
  }
}

}  // namespace platform::audio
