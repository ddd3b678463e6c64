// A command-line face of the library's audio-file road, so a whole process
// can be timed against sox and sndfile-convert doing the same job:
//
//   voraderi_audio convert IN OUT          FormatConverter, format by OUT's extension
//   voraderi_audio stats IN                read into a buffer, print its peak
//   voraderi_audio norm|reverse IN OUT     read into a buffer, process, write
//   voraderi_audio fade IN OUT             fade 5 s in and out, the file streamed
//   voraderi_audio md5 IN                  read into a buffer, print its digest
//
// The engine is heard through voraderi_tone beside it: a program that only
// reads and writes files loads no engine, no devices and no sampler.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "VoradEri/AudioFiles/AVAudioFileUtilities.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "VoradEri/AudioFiles/OutputFiles.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/foundation/URLPath.h"

namespace {

using platform::audio::AVAudioFile;
using platform::audio::AVAudioPCMBuffer;

constexpr double fadeSeconds = 5;

// Fades `file` in and out over fadeSeconds into a new file at `out`, as
// fade() would the whole file in one buffer, byte for byte, while holding no
// more than two windows: only they change. The fade-in window is faded as one
// buffer; the frames after it pass through a window-long ring, which hands
// out each block a window after it was read, so what is in it when the reads
// end is the fade-out window. The end is where the reads end, not the length
// the header declares: a file cut short (an MP3 whose header still counts
// the frames it lost) is faded over what it holds, as the whole buffer fades
// it. Answers false (the message printed) on a failure; none when the file
// holds too few frames for its windows to stand apart, which the whole
// buffer then takes (what was written to `out` by then is its to replace).
std::optional<bool> fadeStreamed(AVAudioFile& file, const std::string& out) {
  const auto& format = file.processingFormat();
  const double rate = format->sampleRate();
  // The window's frames as fade() counts them: truncated toward zero.
  const double windowFrames = rate * fadeSeconds;
  if (!(rate > 0) || !(windowFrames >= 1) || windowFrames > 1 << 30 ||
      file.length() < 2 * static_cast<int64_t>(windowFrames))
    return std::nullopt;
  const auto window = static_cast<uint32_t>(windowFrames);
  // Never longer than the ring: a block then wraps around it at most once.
  const uint32_t blockFrames = std::min<uint32_t>(8192, window);
  const auto fail = [](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return false;
  };
  const VoradEri::PCMBuffer ring = AVAudioPCMBuffer::make(format, window);
  const VoradEri::PCMBuffer block = AVAudioPCMBuffer::make(format, blockFrames);
  if (!ring || !block) return fail("The buffers could not be made.");
  const uint32_t channels = format->channelCount();
  if (!ring->floatChannelData() || ring->stride() != 1 || ring->planeCount() != channels)
    return std::nullopt;
  // Reads up to `frames` frames from the file's position into `buffer`:
  // fewer only where the file's audio ends.
  const auto read = [&](AVAudioPCMBuffer& buffer, uint32_t frames) {
    if (auto error = file.read(buffer, frames)) return fail(error->localizedDescription);
    return true;
  };
  std::shared_ptr<AVAudioFile> output;
  const auto write = [&](const AVAudioPCMBuffer& buffer) {
    if (auto error = output->write(buffer)) return fail(error->localizedDescription);
    return true;
  };
  file.setFramePosition(0);
  if (!read(*ring, window)) return false;
  if (ring->frameLength() < window) return std::nullopt;
  auto faded = VoradEri::fade(ring, fadeSeconds, 0, false);
  if (!faded) return fail("The fade-in could not be made.");
  try {
    output = AVAudioFile::forWriting(out, format->settings());
  } catch (const platform::audio::AudioError& error) {
    return fail(error.localizedDescription);
  }
  // The header follows once a second of audio, and at the end.
  output->setHeaderLag(static_cast<uint32_t>(std::min<double>(rate, 1 << 30)));
  if (!write(*faded)) return false;
  faded.reset();
  if (!read(*ring, window)) return false;
  if (ring->frameLength() < window) return std::nullopt;
  float* const* held = ring->floatChannelData();
  float* const* passing = block->floatChannelData();
  uint32_t oldest = 0;  // the ring's first frame in file order
  for (;;) {
    if (!read(*block, blockFrames)) return false;
    const uint32_t frames = block->frameLength();
    if (frames == 0) break;
    // The block's new frames take the places of the ring's oldest, which
    // the block then carries out.
    const uint32_t first = std::min(frames, window - oldest);
    for (uint32_t c = 0; c < channels; ++c) {
      std::swap_ranges(passing[c], passing[c] + first, held[c] + oldest);
      std::swap_ranges(passing[c] + first, passing[c] + frames, held[c]);
    }
    oldest = (oldest + frames) % window;
    if (!write(*block)) return false;
  }
  for (uint32_t c = 0; c < channels; ++c) std::rotate(held[c], held[c] + oldest, held[c] + window);
  faded = VoradEri::fade(ring, 0, fadeSeconds, false);
  if (!faded) return fail("The fade-out could not be made.");
  if (!write(*faded)) return false;
  output->setHeaderLag(0);
  return true;
}

// The output of norm, reverse and fade is written under a name of its own
// beside the output, and renamed over it only once complete: a run cut short
// leaves no partial file under the output's name to pass for a result, and an
// earlier file there stays as it was. SIGINT, SIGTERM and SIGHUP (unless
// ignored) take the partial file with them; after SIGKILL it stays, named
// after the output (cut short where the whole name would pass the folder's
// limit) with ".partial-" and six characters. One per process.
class OutputBeside {
 public:
  // The new, empty file beside `out` (a link followed to the file it names,
  // so that the rename lands where a write would have); none, the reason
  // printed, when it cannot be made.
  static std::unique_ptr<OutputBeside> make(const std::string& out) {
    namespace fs = std::filesystem;
    using platform::foundation::URLPath;
    std::string target = VoradEri::outputfiles::onDisk(out);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
      const fs::path resolved = fs::weakly_canonical(target, ec);
      if (ec) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), ec.message().c_str());
        return nullptr;
      }
      target = resolved.string();
    }
    // The file and the handlers that remove it come into being together.
    const Blocked blocked;
    const auto made = VoradEri::outputfiles::createUniqueFile(
        target, URLPath::deletingPathExtension(URLPath::lastPathComponent(target)), ".partial",
        URLPath::pathExtension(target));
    if (!made || made->size() >= sizeof pending) {
      std::fprintf(stderr, "A file could not be made beside %s.\n", out.c_str());
      if (made) VoradEri::outputfiles::removeFile(*made);
      return nullptr;
    }
    // Made private; it takes the mode the output has, or a new file's.
    struct stat existing {};
    mode_t mode;
    if (::stat(target.c_str(), &existing) == 0) {
      mode = existing.st_mode & 07777;
    } else {
      mode = ::umask(0);
      ::umask(mode);
      mode = 0666 & ~mode;
    }
    ::chmod(made->c_str(), mode);
    std::memcpy(pending, made->c_str(), made->size() + 1);
    auto beside = std::unique_ptr<OutputBeside>(new OutputBeside(target, *made));
    struct sigaction action {};
    action.sa_handler = removePending;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(caught); ++i) {
      ::sigaction(caught[i], nullptr, &beside->before_[i]);
      if (beside->before_[i].sa_handler != SIG_IGN) ::sigaction(caught[i], &action, nullptr);
    }
    return beside;
  }
  OutputBeside(const OutputBeside&) = delete;
  OutputBeside& operator=(const OutputBeside&) = delete;
  ~OutputBeside() {
    if (temporary_.empty()) return;
    const Blocked blocked;
    VoradEri::outputfiles::removeFile(temporary_);
    forget();
  }

  // Where the output is written meanwhile.
  const std::string& path() const { return temporary_; }

  // Puts the written file in the output's place; false, the reason printed
  // and the file removed, when it cannot be.
  bool replace() {
    bool renamed;
    int cause;
    {
      // A signal now waits until the rename is made, and then ends a run
      // whose output is complete.
      const Blocked blocked;
      renamed = ::rename(temporary_.c_str(), target_.c_str()) == 0;
      cause = errno;
      if (renamed) {
        forget();
        temporary_.clear();
      }
    }
    if (!renamed)
      std::fprintf(stderr, "%s could not be replaced: %s\n", target_.c_str(),
                   std::strerror(cause));
    return renamed;
  }

 private:
  OutputBeside(std::string target, std::string temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}

  static constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
  // The caught signals wait while one lives.
  struct Blocked {
    Blocked() {
      sigset_t signals;
      sigemptyset(&signals);
      for (int number : caught) sigaddset(&signals, number);
      ::sigprocmask(SIG_BLOCK, &signals, &before);
    }
    ~Blocked() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }
    sigset_t before;
  };
  // The file a caught signal removes, empty once there is none.
  static inline char pending[4096] = {};

  static void removePending(int number) {
    if (pending[0]) ::unlink(pending);
    // The handler was reset on entry: the signal, delivered again once the
    // handler returns, ends the process as it would have.
    ::raise(number);
  }
  void forget() {
    for (size_t i = 0; i < std::size(caught); ++i) ::sigaction(caught[i], &before_[i], nullptr);
    pending[0] = '\0';
  }

  std::string target_;
  std::string temporary_;
  struct sigaction before_[std::size(caught)] = {};
};

}  // namespace

int main(int argc, char** argv) {
  VoradEri::Settings::setLoggingEnabled(false);
  const std::string command = argc > 2 ? argv[1] : "";
  const bool needsOutput =
      command == "convert" || command == "norm" || command == "reverse" || command == "fade";
  if (command.empty() || (needsOutput && argc < 4)) {
    std::fprintf(stderr, "usage: voraderi_audio convert|stats|norm|reverse|fade|md5 IN [OUT]\n");
    return 2;
  }
  const std::string in = argv[2];
  const std::string out = needsOutput ? argv[3] : "";
  // Nothing is removed up front: the converter replaces an existing output
  // only once its own checks pass, and the buffer commands write the output
  // only after reading the input, which is never its own output.
  if (needsOutput && command != "convert") {
    const char* refusal = nullptr;
    if (VoradEri::FormatConverter::create(in, out)->outputIsInput())
      refusal = VoradEri::FormatConverter::sameFileMessage;
    else if (VoradEri::outputfiles::isNotAFile(out))
      refusal = VoradEri::FormatConverter::notAFileMessage;
    if (refusal) {
      std::fprintf(stderr, "%s\n", refusal);
      return 1;
    }
  }
  if (command == "convert") {
    // The compressed road reports from another thread: wait for its one report.
    std::promise<int> status;
    auto reported = status.get_future();
    VoradEri::FormatConverter::create(in, out)->start([&](const auto& error) {
      if (error) std::fprintf(stderr, "%s\n", error->localizedDescription().c_str());
      status.set_value(error ? 1 : 0);
    });
    return reported.get();
  }
  const auto open = [&]() -> std::shared_ptr<platform::audio::AVAudioFile> {
    try {
      return platform::audio::AVAudioFile::forReading(in);
    } catch (const platform::audio::AudioError& error) {
      std::fprintf(stderr, "%s\n", error.localizedDescription.c_str());
      return nullptr;
    }
  };
  auto file = open();
  if (!file) return 1;
  std::unique_ptr<OutputBeside> beside;
  if (needsOutput) {
    beside = OutputBeside::make(out);
    if (!beside) return 1;
  }
  if (command == "fade") {
    if (auto streamed = fadeStreamed(*file, beside->path()))
      return *streamed && beside->replace() ? 0 : 1;
    // The stream found too little: the whole buffer reads the file afresh,
    // as a decoder taken back to the start need not give the same samples
    // (libsndfile's MP3 reader does not).
    if (file->framePosition() != 0) file = open();
    if (!file) return 1;
  }
  auto buffer = VoradEri::toAVAudioPCMBuffer(*file);
  if (!buffer) return 1;
  if (command == "stats") {
    auto loudest = VoradEri::peak(*buffer);
    std::printf("peak %.6f at %.3f s\n", loudest ? loudest->amplitude : 0.0f,
                loudest ? loudest->time : 0.0);
    return 0;
  }
  if (command == "md5") {
    std::printf("%s\n", VoradEri::md5(*buffer).c_str());
    return 0;
  }
  VoradEri::PCMBuffer result;
  if (command == "norm") result = VoradEri::normalize(buffer);
  if (command == "reverse") result = VoradEri::reverse(*buffer);
  if (command == "fade") result = VoradEri::fade(buffer, fadeSeconds, fadeSeconds, false);
  if (!result) return 1;
  buffer.reset();  // the source is not needed while writing
  // The platform's errors are not standard exceptions: caught apart, a
  // file that cannot be made is a message and a failure, not an abort.
  try {
    VoradEri::makeAudioFile(beside->path(), *result);
  } catch (const platform::audio::AudioError& error) {
    std::fprintf(stderr, "%s\n", error.localizedDescription.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return beside->replace() ? 0 : 1;
}
