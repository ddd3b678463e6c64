// A long run of the library's audio engine, to see that its memory, threads
// and descriptors stay flat:
//
//   voraderi_soak [SECONDS [INTERVAL]]   (default 600 s, a line every 60 s)
//
// An engine plays on ALSA's null device (a configuration of the program's
// own, in a temporary folder) a player through a delay and a reverb into a
// mixer, while a thread of its own moves the effects' parameters. The main
// thread plays, stops, seeks, reverses and reloads the player, installs and
// removes an amplitude and a spectrum tap, while a second engine renders
// offline on a thread of its own (a looping player through a time-pitch
// unit). Each line: seconds, resident memory (VmRSS), the heap in use,
// threads and open descriptors of the process, and the steps done.

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Effects/Delay.h"
#include "VoradEri/Nodes/Effects/Reverb.h"
#include "VoradEri/Nodes/Effects/TimePitch.h"
#include "VoradEri/Nodes/Mixing/Mixer.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "VoradEri/Taps/AmplitudeTap.h"
#include "VoradEri/Taps/FFTTap.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "platform/dispatch/Queue.h"

namespace {

namespace audio = platform::audio;

// Kilobytes resident, from /proc/self/status.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Kilobytes the C allocator has handed out and not had back: what the
// program holds, apart from what the allocator keeps for reuse.
long heapInUseKiB() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

int entriesIn(const char* folder) {
  int count = -2;  // . and ..
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// `seconds` of a sine at `hz` (stereo, 16-bit) into `path`.
void writeTone(const std::string& path, double seconds, double hz) {
  const double rate = 44100;
  auto file = audio::AVAudioFile::forWriting(
      path, {{audio::AVFormatIDKey, int64_t{audio::kAudioFormatLinearPCM}},
             {audio::AVSampleRateKey, rate},
             {audio::AVNumberOfChannelsKey, int64_t{2}},
             {audio::AVLinearPCMBitDepthKey, int64_t{16}}});
  const auto frames = static_cast<uint32_t>(seconds * rate);
  auto buffer = audio::AVAudioPCMBuffer::make(file->processingFormat(), frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz * i / rate));
    buffer->floatChannelData()[0][i] = x;
    buffer->floatChannelData()[1][i] = x;
  }
  buffer->setFrameLength(frames);
  if (auto error = file->write(*buffer)) throw *error;
}

int soak(double seconds, double interval) {
  char folderName[] = "/tmp/voraderi-soak-XXXXXX";
  if (::mkdtemp(folderName) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folderName;
  std::ofstream(folder / "asound.conf")
      << "pcm.null { type null hint { show on description \"Discard\" } }\n";
  ::setenv("ALSA_CONFIG_PATH", (folder / "asound.conf").c_str(), 1);
  audio::AudioHardware::setDevices({});  // no simulated devices: ALSA's null plays
  const std::vector<std::string> files = {(folder / "low.wav").string(),
                                          (folder / "high.wav").string()};
  writeTone(files[0], 3, 220);
  writeTone(files[1], 2, 880);

  VoradEri::AudioEngine engine;
  auto player = VoradEri::AudioPlayer::makeWithURL(files[0]);
  auto delay = std::make_shared<VoradEri::Delay>(player, 0.05f, 30.0f);
  auto reverb = std::make_shared<VoradEri::Reverb>(delay, 0.3f);
  auto mixer =
      std::make_shared<VoradEri::Mixer>(std::vector<std::shared_ptr<VoradEri::Node>>{reverb});
  engine.setOutput(mixer);
  engine.start();

  std::atomic<bool> done{false};
  std::thread parameters([&] {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    while (!done.load()) {
      delay->setTime(0.01f + unit(random) * 0.2f);
      delay->setFeedback(unit(random) * 50);
      delay->setDryWetMix(unit(random) * 100);
      reverb->reverbAU()->setWetDryMix(unit(random) * 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // The second engine renders offline on a thread of its own, as fast as
  // it can: a player of the file through a time-pitch unit whose rate the
  // thread moves, entering offline rendering again now and then.
  std::atomic<uint64_t> offlineSeconds{0};
  std::thread offlineThread([&] {
    VoradEri::AudioEngine offline;
    auto offlinePlayer = VoradEri::AudioPlayer::makeWithURL(files[1]);
    offlinePlayer->setLooping(true);
    auto timePitch = std::make_shared<VoradEri::TimePitch>(offlinePlayer, 1.0f);
    offline.setOutput(timePitch);
    for (uint64_t round = 0; !done.load(); ++round) {
      offline.startTest(1.0);
      offlinePlayer->play();
      for (int i = 0; i < 40 && !done.load(); ++i) {
        timePitch->setRate(0.5f + 0.1f * static_cast<float>((round + i) % 10));
        offline.render(0.25);
      }
      offlinePlayer->stop();
      offlineSeconds += 10;
    }
  });

  std::shared_ptr<VoradEri::AmplitudeTap> amplitude;
  std::shared_ptr<VoradEri::FFTTap> spectrum;
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  auto nextLine = begin;
  uint64_t step = 0;
  std::printf("%8s %10s %10s %8s %12s %8s\n", "seconds", "rss_kib", "heap_kib", "threads",
              "descriptors", "steps");
  for (;;) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    if (now >= nextLine) {
      std::printf("%8.0f %10ld %10ld %8d %12d %8llu\n", elapsed, residentKiB(), heapInUseKiB(),
                  entriesIn("/proc/self/task"), entriesIn("/proc/self/fd"),
                  static_cast<unsigned long long>(step));
      std::fflush(stdout);
      nextLine +=
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    }
    if (elapsed >= seconds) break;
    switch (step % 12) {
      case 0:
        player->play();
        break;
      case 1:
        player->seek(0.5 + 0.1 * static_cast<double>(step % 7));
        break;
      case 2:
        amplitude = VoradEri::AmplitudeTap::make(mixer, 1024);
        amplitude->start();
        break;
      case 3:
        player->setReversed(!player->isReversed());
        break;
      case 4:
        spectrum = VoradEri::FFTTap::make(reverb, 2048);
        spectrum->start();
        break;
      case 5:
        player->stop();
        break;
      case 6:
        player->load(files[step / 12 % 2], step / 24 % 2 == 0);
        break;
      case 7:
        player->play();
        break;
      case 8:
        amplitude->stop();
        amplitude.reset();
        break;
      case 9:
        player->setReversed(false);
        break;
      case 10:
        spectrum->stop();
        spectrum.reset();
        break;
      case 11:
        player->pause();
        player->resume();
        break;
    }
    ++step;
    platform::dispatch::drainMainQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  done = true;
  parameters.join();
  offlineThread.join();
  if (amplitude) amplitude->stop();
  if (spectrum) spectrum->stop();
  player->stop();
  engine.stop();
  platform::dispatch::drainMainQueue();
  std::filesystem::remove(folder / "asound.conf");
  for (const auto& file : files) std::filesystem::remove(file);
  std::filesystem::remove(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  VoradEri::Settings::setLoggingEnabled(false);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
  const double interval = argc > 2 ? std::atof(argv[2]) : 60;
  if (!(seconds > 0) || !(interval > 0)) {
    std::fprintf(stderr, "usage: voraderi_soak [SECONDS [INTERVAL]]\n");
    return 2;
  }
  try {
    return soak(seconds, interval);
  } catch (const platform::audio::AudioError& error) {
    std::fprintf(stderr, "%s\n", error.localizedDescription.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  return 1;
}
