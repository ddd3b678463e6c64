#include "platform/audio/hardware/ALSAStream.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/hardware/ALSALibrary.h"

namespace platform::audio {

namespace {

snd_pcm_t* handle(void* pcm) {
  return static_cast<snd_pcm_t*>(pcm);
}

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

// The PCMs (and directions) whose open was given up on and still runs on
// its opener thread. A new open of one is refused at once: it would block
// as well, and a PCM that blocks for good would cost a thread and a
// descriptor per attempt.
struct PendingOpens {
  std::mutex mutex;
  std::multiset<std::pair<std::string, ALSAStream::Direction>> abandoned;
};

PendingOpens& pendingOpens() {
  static auto* pending = new PendingOpens;
  return *pending;
}

std::string notOpenedInTime() {
  return fmt::format("it did not open within {} s", ALSAStream::openTimeout());
}
}  // namespace

double ALSAStream::openTimeout() {
  return openTimeoutSeconds.load();
}

void ALSAStream::setOpenTimeout(double seconds) {
  openTimeoutSeconds.store(seconds > 0 ? seconds : defaultOpenTimeout);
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
  const auto key = std::make_pair(request.pcm, request.direction);
  {
    auto& pending = pendingOpens();
    std::lock_guard lock(pending.mutex);
    if (pending.abandoned.count(key) > 0) {
      error = deviceError(kAudioHardwareUnspecifiedError, request.pcm, notOpenedInTime());
      return nullptr;
    }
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
    auto& pending = pendingOpens();
    std::lock_guard lock(pending.mutex);
    pending.abandoned.erase(pending.abandoned.find(key));
  });
  std::unique_lock lock(attempt->mutex);
  const auto wait = std::chrono::duration<double>(openTimeout());
  if (!attempt->done.wait_for(lock, wait, [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    {
      // Marked while the attempt is locked: the opener, should it finish
      // now, unmarks it only after.
      auto& pending = pendingOpens();
      std::lock_guard marked(pending.mutex);
      pending.abandoned.insert(key);
    }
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
  stream->pcm_ = pcm;  // closed by the destructor from here on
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
  stream->bytes_.assign(stream->samples_.size() * bytesPerSample(stream->format_), 0);
  return stream;
}

ALSAStream::~ALSAStream() {
  stop();
  if (pcm_ != nullptr) {
    const BrokenPipeHeld held;  // closing flushes what the file plugin holds
    const ALSALibrary& alsa = *alsaLibrary();  // loaded: the PCM opened
    alsa.snd_pcm_drop(handle(pcm_));
    alsa.snd_pcm_close(handle(pcm_));
  }
}

void ALSAStream::start(Callback callback, Counters* shared, FailureHandler onFailure) {
  if (thread_.joinable()) return;
  callback_ = std::move(callback);
  onFailure_ = std::move(onFailure);
  shared_ = shared;
  stop_.store(false);
  thread_ = std::thread([this] { run(); });
}

void ALSAStream::stop() {
  stop_.store(true);
  // Asked from its own callback: the thread ends after this period, and the
  // destructor, called from elsewhere, joins it.
  if (thread_.joinable() && !onOwnThread()) thread_.join();
}

bool ALSAStream::onOwnThread() const {
  return thread_.get_id() == std::this_thread::get_id();
}

int ALSAStream::transfer(uint8_t* bytes, uint32_t frames) {
  const ALSALibrary& alsa = *alsaLibrary();  // loaded: the PCM opened
  snd_pcm_t* pcm = handle(pcm_);
  const size_t frameBytes = size_t{channels_} * bytesPerSample(format_);
  uint32_t done = 0;
  int failures = 0;
  while (done < frames && !stop_.load(std::memory_order_relaxed)) {
    const snd_pcm_sframes_t moved =
        direction_ == Direction::playback
            ? alsa.snd_pcm_writei(pcm, bytes + done * frameBytes, frames - done)
            : alsa.snd_pcm_readi(pcm, bytes + done * frameBytes, frames - done);
    if (moved == -EAGAIN) {
      // The device is full (empty): wait for it, a while at most, so that a
      // stop is seen.
      alsa.snd_pcm_wait(pcm, 100);
      continue;
    }
    if (moved < 0) {
      if (moved == -EPIPE || moved == -ESTRPIPE) {
        own_.xruns.fetch_add(1);
        if (shared_ != nullptr) shared_->xruns.fetch_add(1);
      }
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

void ALSAStream::run() {
  const BrokenPipeHeld held;  // every write to the device is made on this thread
  askForRealTime();
  const ALSALibrary& alsa = *alsaLibrary();  // loaded: the PCM opened
  using Clock = std::chrono::steady_clock;
  snd_pcm_t* pcm = handle(pcm_);
  const bool playback = direction_ == Direction::playback;
  const size_t count = samples_.size();
  const Clock::time_point begin = Clock::now();
  uint64_t moved = 0;
  bool devicePaced = false;
  // Playback may run a buffer ahead of the device; capture never ahead of it.
  const uint64_t lead = playback ? buffer_ : 0;
  int error = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    if (playback) {
      callback_(samples_.data(), period_, channels_);
      encodeSamples(samples_.data(), count, format_, bytes_.data());
      if ((error = transfer(bytes_.data(), period_)) < 0) break;
    } else {
      if ((error = transfer(bytes_.data(), period_)) < 0) break;
      decodeSamples(bytes_.data(), count, format_, samples_.data());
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
  if (error < 0 && !stop_.load()) {
    failed_.store(true);
    if (onFailure_) onFailure_(alsa.snd_strerror(error));
  }
}

}  // namespace platform::audio
