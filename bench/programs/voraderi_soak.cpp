// A long run of the library's audio engine, to see that its memory, threads
// and descriptors stay flat:
//
//   voraderi_soak [SECONDS [INTERVAL [ACTIVITIES]]]
//
// (default 600 s, a line every 60 s, every activity). An engine plays on
// ALSA's null device (a configuration of the program's own, in a temporary
// folder) three players of files at different rates, channel counts and
// depths: one through a delay and a reverb, one through an equaliser band
// and a varispeed, one through a time-pitch unit, all into a mixer. What
// the program does meanwhile is chosen by ACTIVITIES, a comma-separated
// list of these names ("all" for every one; "all,-offline" for every one
// but that):
//
//   transport   the main thread plays, stops, pauses, resumes, seeks and
//               reverses the players
//   reloads     players reload other files (buffered and streamed)
//   taps        amplitude, spectrum and raw taps of 256 to 8,192 frames are
//               installed on different nodes and removed
//   recorders   recorders take a second of a node into temporary files,
//               which are deleted again
//   parameters  a thread of its own moves the effects', mixer's and
//               players' parameters
//   graph       an oscillator joins the mixer and leaves it again
//   offline     a second engine renders offline on a thread of its own (a
//               looping player through a time-pitch unit)
//   logging     the library logs (to standard error) rather than keeps quiet
//
// Without `transport` the players loop from the start. Each line: seconds,
// resident memory (VmRSS) then and the most of it seen since the last line
// (sampled every step), the C heap's bytes in use, its free bytes kept
// for reuse (inside its arenas), its bytes mapped apart (large blocks), the
// number of arenas, threads and open descriptors of the process, and the
// steps done. In use flat while resident grows is the allocator keeping
// freed memory; in use growing is something the program holds.

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Effects/Delay.h"
#include "VoradEri/Nodes/Effects/ParametricEQ.h"
#include "VoradEri/Nodes/Effects/Reverb.h"
#include "VoradEri/Nodes/Effects/TimePitch.h"
#include "VoradEri/Nodes/Effects/VariSpeed.h"
#include "VoradEri/Nodes/Generators/PlaygroundOscillator.h"
#include "VoradEri/Nodes/Mixing/Mixer.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "VoradEri/Taps/AmplitudeTap.h"
#include "VoradEri/Taps/FFTTap.h"
#include "VoradEri/Taps/NodeRecorder.h"
#include "VoradEri/Taps/RawDataTap.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "platform/dispatch/Queue.h"

namespace {

namespace audio = platform::audio;

const std::vector<std::string> kActivities = {"transport", "reloads",     "taps",    "recorders",
                                              "parameters", "graph",      "offline", "logging"};

// Kilobytes resident, from /proc/self/status.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The number of arenas the C allocator runs (one per thread that met
// contention, up to eight per core), from malloc_info's report.
int arenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = ::open_memstream(&text, &size);
  if (stream == nullptr) return -1;
  ::malloc_info(0, stream);
  std::fclose(stream);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

int entriesIn(const char* folder) {
  int count = -2;  // . and ..
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

struct Tone {
  const char* name;
  double rate;
  int64_t channels;
  int64_t depth;
  double seconds;
  double hz;
};

// The files the players load: rates, channel counts, depths and lengths
// that differ, so the engine converts and plans at several sizes.
constexpr std::array<Tone, 6> kTones = {{{"a.wav", 44100, 2, 16, 3, 220},
                                         {"b.wav", 48000, 1, 16, 7, 330},
                                         {"c.aiff", 22050, 2, 24, 6, 440},
                                         {"d.wav", 96000, 2, 24, 3, 550},
                                         {"e.caf", 32000, 1, 16, 9, 660},
                                         {"f.wav", 88200, 2, 16, 4, 880}}};

void writeTone(const std::string& path, const Tone& tone) {
  auto file = audio::AVAudioFile::forWriting(
      path, {{audio::AVFormatIDKey, int64_t{audio::kAudioFormatLinearPCM}},
             {audio::AVSampleRateKey, tone.rate},
             {audio::AVNumberOfChannelsKey, tone.channels},
             {audio::AVLinearPCMBitDepthKey, tone.depth}});
  const auto frames = static_cast<uint32_t>(tone.seconds * tone.rate);
  auto buffer = audio::AVAudioPCMBuffer::make(file->processingFormat(), frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto x =
        static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * tone.hz * i / tone.rate));
    for (int64_t c = 0; c < tone.channels; ++c) buffer->floatChannelData()[c][i] = x;
  }
  buffer->setFrameLength(frames);
  if (auto error = file->write(*buffer)) throw *error;
}

// The activities named by `list`: "all", names, and "-name" to leave one out.
std::optional<std::set<std::string>> parseActivities(const std::string& list) {
  std::set<std::string> chosen;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    const bool without = item[0] == '-';
    if (without) item.erase(0, 1);
    std::vector<std::string> names;
    if (item == "all") {
      names = kActivities;
    } else if (std::find(kActivities.begin(), kActivities.end(), item) != kActivities.end()) {
      names = {item};
    } else {
      return std::nullopt;
    }
    for (const auto& name : names) {
      if (without) {
        chosen.erase(name);
      } else {
        chosen.insert(name);
      }
    }
  }
  return chosen;
}

int soak(double seconds, double interval, const std::set<std::string>& activities) {
  const auto doing = [&](const char* name) { return activities.count(name) != 0; };
  VoradEri::Settings::setLoggingEnabled(doing("logging"));
  char folderName[] = "/tmp/voraderi-soak-XXXXXX";
  if (::mkdtemp(folderName) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folderName;
  std::ofstream(folder / "asound.conf")
      << "pcm.null { type null hint { show on description \"Discard\" } }\n";
  ::setenv("ALSA_CONFIG_PATH", (folder / "asound.conf").c_str(), 1);
  // The recorders' temporary files go into the folder too.
  ::setenv("TMPDIR", (folder.string() + "/").c_str(), 1);
  audio::AudioHardware::setDevices({});  // no simulated devices: ALSA's null plays
  std::vector<std::string> files;
  for (const auto& tone : kTones) {
    files.push_back((folder / tone.name).string());
    writeTone(files.back(), tone);
  }

  VoradEri::AudioEngine engine;
  std::vector<std::shared_ptr<VoradEri::AudioPlayer>> players = {
      VoradEri::AudioPlayer::makeWithURL(files[0]),
      VoradEri::AudioPlayer::makeWithURL(files[1], true),
      VoradEri::AudioPlayer::makeWithURL(files[2])};
  for (const auto& player : players) {
    if (!player) throw std::runtime_error("a player could not open its file");
  }
  auto delay = std::make_shared<VoradEri::Delay>(players[0], 0.05f, 30.0f);
  auto reverb = std::make_shared<VoradEri::Reverb>(delay, 0.3f);
  auto equaliser = std::make_shared<VoradEri::ParametricEQ>(players[1], 1000.0f, 2.0f, 6.0f);
  auto variSpeed = std::make_shared<VoradEri::VariSpeed>(equaliser, 1.2f);
  auto timePitch = std::make_shared<VoradEri::TimePitch>(players[2], 1.0f, 200.0f);
  auto mixer = std::make_shared<VoradEri::Mixer>(
      std::vector<std::shared_ptr<VoradEri::Node>>{reverb, variSpeed, timePitch});
  auto oscillator = std::make_shared<VoradEri::PlaygroundOscillator>(
      std::make_shared<VoradEri::Table>(), 300.0f, 0.2f);
  engine.setOutput(mixer);
  engine.start();
  for (const auto& player : players) {
    player->setLooping(true);
    player->play();
  }
  // Nodes the taps take turns on, and those the recorders do (a node holds
  // one tap at a time).
  const std::vector<std::shared_ptr<VoradEri::Node>> tapped = {mixer, reverb, variSpeed,
                                                              timePitch, players[1]};
  const std::vector<std::shared_ptr<VoradEri::Node>> recorded = {delay, equaliser, players[0],
                                                                players[2]};

  std::atomic<bool> done{false};
  std::thread parameters;
  if (doing("parameters")) {
    parameters = std::thread([&] {
      std::mt19937 random(7);
      std::uniform_real_distribution<float> unit(0, 1);
      while (!done.load()) {
        delay->setTime(0.01f + unit(random) * 0.2f);
        delay->setFeedback(unit(random) * 50);
        delay->setDryWetMix(unit(random) * 100);
        reverb->setDryWetMix(unit(random));
        reverb->reverbAU()->setWetDryMix(unit(random) * 100);
        equaliser->setCenterFreq(100 + unit(random) * 5000);
        equaliser->setQ(0.5f + unit(random) * 10);
        equaliser->setGain(-12 + unit(random) * 24);
        variSpeed->setRate(0.5f + unit(random) * 1.5f);
        timePitch->setRate(0.5f + unit(random) * 1.5f);
        timePitch->setPitch(-600 + unit(random) * 1200);
        mixer->setVolume(0.5f + unit(random) * 0.5f);
        mixer->setPan(-1 + unit(random) * 2);
        for (const auto& player : players) player->setVolume(0.3f + unit(random) * 0.7f);
        oscillator->setFrequency(100 + unit(random) * 900);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }

  // The second engine renders offline on a thread of its own, much faster
  // than real time: a player of a file through a time-pitch unit whose rate
  // the thread moves, entering offline rendering again now and then.
  std::thread offlineThread;
  if (doing("offline")) {
    offlineThread = std::thread([&] {
      VoradEri::AudioEngine offline;
      auto offlinePlayer = VoradEri::AudioPlayer::makeWithURL(files[5]);
      offlinePlayer->setLooping(true);
      auto offlineTimePitch = std::make_shared<VoradEri::TimePitch>(offlinePlayer, 1.0f);
      offline.setOutput(offlineTimePitch);
      for (uint64_t round = 0; !done.load(); ++round) {
        offline.startTest(1.0);
        offlinePlayer->play();
        for (int i = 0; i < 40 && !done.load(); ++i) {
          offlineTimePitch->setRate(0.5f + 0.1f * static_cast<float>((round + i) % 10));
          offline.render(0.25);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        offlinePlayer->stop();
        offline.stop();
      }
    });
  }

  std::vector<std::shared_ptr<VoradEri::BaseTap>> taps;
  std::shared_ptr<VoradEri::NodeRecorder> recorder;
  uint64_t takes = 0;
  uint64_t tapsMade = 0;
  bool oscillatorIn = false;
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  auto nextLine = begin;
  uint64_t step = 0;
  long highest = 0;  // resident, the most seen since the last line
  std::printf("%8s %9s %9s %9s %9s %9s %6s %7s %11s %7s\n", "seconds", "rss_kib", "rss_max",
              "inuse_kib", "free_kib", "mmap_kib", "arenas", "threads", "descriptors", "steps");
  for (;;) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const long resident = residentKiB();
    highest = std::max(highest, resident);
    if (now >= nextLine) {
      const struct mallinfo2 heap = ::mallinfo2();
      std::printf("%8.0f %9ld %9ld %9zu %9zu %9zu %6d %7d %11d %7llu\n", elapsed, resident,
                  highest, (heap.uordblks + heap.hblkhd) / 1024, heap.fordblks / 1024,
                  heap.hblkhd / 1024,
                  arenaCount(), entriesIn("/proc/self/task"), entriesIn("/proc/self/fd"),
                  static_cast<unsigned long long>(step));
      std::fflush(stdout);
      highest = 0;
      nextLine +=
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    }
    if (elapsed >= seconds) break;
    auto& player = *players[step % players.size()];
    if (doing("transport")) {
      switch (step / players.size() % 9) {
        case 0:
          player.play();
          break;
        case 1:
          player.seek(0.5 + 0.1 * static_cast<double>(step % 7));
          break;
        case 2:
          player.setReversed(!player.isReversed());
          break;
        case 3:
          player.pause();
          break;
        case 4:
          player.resume();
          break;
        case 5:
          player.stop();
          break;
        case 6:
          player.play(0.2);
          break;
        case 7:
          player.setReversed(false);
          break;
        case 8:
          player.seek(0.1);
          break;
      }
    }
    if (doing("reloads") && step % 5 == 4) {
      const bool wasPlaying = player.isPlaying();
      player.load(files[step / 5 % files.size()], step / 15 % 2 == 0);
      if (wasPlaying || !doing("transport")) player.play();
    }
    if (doing("taps") && step % 3 == 0) {
      // Up to three taps at once; the oldest goes before a fourth comes.
      if (taps.size() == 3 || (step / 3) % 7 == 6) {
        if (!taps.empty()) {
          taps.front()->stop();
          taps.erase(taps.begin());
        }
      } else {
        const uint32_t size = 256u << (step / 3 % 6);  // 256 ... 8,192
        // At most three alive, so each on a node of its own.
        const auto& node = tapped[tapsMade++ % tapped.size()];
        std::shared_ptr<VoradEri::BaseTap> tap;
        switch (step / 3 % 3) {
          case 0:
            tap = VoradEri::AmplitudeTap::make(node, size);
            break;
          case 1:
            tap = VoradEri::FFTTap::make(node, size);
            break;
          default:
            tap = VoradEri::RawDataTap::make(node, size);
            break;
        }
        tap->start();
        taps.push_back(std::move(tap));
      }
    }
    if (doing("recorders") && step % 25 == 0) {
      // A take of a second: a new recorder every other take, the same one
      // recording on (and reset now and then) in between.
      if (recorder && recorder->isRecording()) {
        recorder->stop();
        if (++takes % 4 == 0) {
          recorder.reset();
          VoradEri::NodeRecorder::removeTempFiles();
        }
      } else {
        if (!recorder) recorder = VoradEri::NodeRecorder::make(recorded[takes / 4 % recorded.size()]);
        if (takes % 8 == 2) recorder->reset();
        recorder->record();
      }
    }
    if (doing("graph") && step % 10 == 0) {
      if (oscillatorIn) {
        mixer->removeInput(oscillator);
        oscillator->stop();
      } else {
        mixer->addInput(oscillator);
        oscillator->start();
      }
      oscillatorIn = !oscillatorIn;
    }
    ++step;
    platform::dispatch::drainMainQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  done = true;
  if (parameters.joinable()) parameters.join();
  if (offlineThread.joinable()) offlineThread.join();
  for (const auto& tap : taps) tap->stop();
  if (recorder && recorder->isRecording()) recorder->stop();
  recorder.reset();
  VoradEri::NodeRecorder::removeTempFiles();
  for (const auto& player : players) player->stop();
  engine.stop();
  platform::dispatch::drainMainQueue();
  std::filesystem::remove(folder / "asound.conf");
  for (const auto& file : files) std::filesystem::remove(file);
  std::filesystem::remove(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
  const double interval = argc > 2 ? std::atof(argv[2]) : 60;
  const auto activities = parseActivities(argc > 3 ? argv[3] : "all");
  if (!(seconds > 0) || !(interval > 0) || !activities) {
    std::fprintf(stderr,
                 "usage: voraderi_soak [SECONDS [INTERVAL [ACTIVITIES]]]\n"
                 "  ACTIVITIES: all, or a comma-separated list of transport, reloads, taps,\n"
                 "  recorders, parameters, graph, offline, logging (-name leaves one out)\n");
    return 2;
  }
  try {
    return soak(seconds, interval, *activities);
  } catch (const platform::audio::AudioError& error) {
    std::fprintf(stderr, "%s\n", error.localizedDescription.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  return 1;
}
