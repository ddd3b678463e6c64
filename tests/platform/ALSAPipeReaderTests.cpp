// The engine playing into a program through ALSA's file plugin ("|command"),
// whose reader misbehaves in each way a device's other side can: it stops
// reading, pauses, reads everything but never exits, is stopped by a signal,
// closes its end and lives on, or reads at real time while the engine asks
// for periods longer than the stall limit. Whatever it does, each call the
// user waits for (a stop, a device change, the engine's destruction, a start
// after the device failed) returns while the reader is still as it was, the
// next call on the same engine does too, a failure is said, and once the
// reader goes nothing is left behind: no thread, descriptor or process.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/hardware/ALSAStream.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/Log.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/EngineOnDevice.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldSideWatch.h"

using namespace platform::audio;
using testsupport::ALSAConfiguration;
using testsupport::chooseOutputDevice;
using testsupport::entriesIn;
using testsupport::eventually;
using testsupport::playSine;

namespace {

using Clock = std::chrono::steady_clock;

// The limits the cases run with: a stall limit half the default, so that
// the table takes a minute, and the readers' pauses and periods in
// proportion to it; the close's own wait as by default.
constexpr double stallLimit = 2.0;
constexpr double closeLimit = 2.0;
// A call's own bound is a transfer judged stalled, then a close given up
// on: four seconds. A reader that stops reading, is stopped, or never exits
// holds still for good, so a call that waits for it would never return: a
// call still running after this limit is waiting for its reader, however
// busy the machine.
constexpr double callLimit = 60;

enum class Failure {
  never,         // the reader keeps up, or is only slow
  whileRunning,  // the engine fails on it by itself, given time
};

struct Reader {
  const char* what;
  // Run by the shell popen starts, once its id is noted. Each ends as one
  // process (exec), so that killing the noted id ends it. (The file plugin
  // reads % as a format: none here.)
  const char* command;
  Failure failure;
  // Whether it exits once its input ends, so that the PCM closes in time.
  bool exitsAtTheEnd;
  // The engine's I/O period, in stall limits; 0 for the default.
  double periodInLimits = 0;
};

// Audio the engine writes: 32-bit stereo at 44100 Hz, 352800 bytes a second.
const Reader readers[] = {
    {"stops reading", "exec sleep 100000", Failure::whileRunning, false},
    // A quarter of a second's audio, then a pause well below the limit.
    {"pauses",
     "exec perl -e 'while (1) { for (1..4) { sysread STDIN, $b, 65536 or exit } "
     "select undef, undef, undef, 0.7 }'",
     Failure::never, true},
    {"reads everything but never exits",
     "exec perl -e '1 while sysread STDIN, $b, 65536; sleep 100000'", Failure::never, false},
    // Stopped (SIGSTOP) just before the call.
    {"is stopped", "exec cat > /dev/null", Failure::whileRunning, false},
    {"closes its end and lives on", "exec 0<&-; exec sleep 100000", Failure::whileRunning, false},
    // Never faster than real time; the engine asks for periods of 1.25
    // limits, each of which would take the reader longer than the limit.
    {"reads at real time, periods longer than the limit",
     "exec perl -e 'while (sysread STDIN, $b, 35280) { select undef, undef, undef, 0.1 }'",
     Failure::never, true, 1.25},
};

enum class Call { stop, deviceChange, engineDestroyed, startAfterFailure };

const char* nameOf(Call call) {
  switch (call) {
    case Call::stop:
      return "stop";
    case Call::deviceChange:
      return "device change";
    case Call::engineDestroyed:
      return "engine destroyed";
    case Call::startAfterFailure:
      return "start after failure";
  }
  return "";
}

struct Case {
  size_t reader;
  Call call;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << readers[c.reader].what << " / " << nameOf(c.call);
}

// Every reader with every call; a start after a failure only where the
// reader fails the device.
std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (size_t r = 0; r < std::size(readers); ++r) {
    for (Call call :
         {Call::stop, Call::deviceChange, Call::engineDestroyed, Call::startAfterFailure}) {
      if (call == Call::startAfterFailure && readers[r].failure == Failure::never) continue;
      cases.push_back({r, call});
    }
  }
  return cases;
}

// The configuration-change notices one engine posts, counted from any
// thread; the observer is removed however the case ends, and a notice
// posted meanwhile counts into storage of its own.
class Notices {
 public:
  explicit Notices(std::string engine)
      : token_(audioEngineNotificationCenter().addObserver(
            AVAudioEngineConfigurationChangeNotification,
            [engine = std::move(engine), count = count_](const auto& note) {
              if (note.userInfo.at("engine") == engine) ++*count;
            })) {}
  ~Notices() { audioEngineNotificationCenter().removeObserver(token_); }
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;
  int count() const { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
  platform::foundation::NotificationCenter::Token token_;
};

// Whether `pid` is a child of this process not yet reaped: a reader's id,
// once reaped, may be any process's on a busy machine.
bool isOurChild(pid_t pid) {
  // Read with read(): a stream throws when the process goes mid-read.
  std::string stat(1024, '\0');
  const int file = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY);
  if (file < 0) return false;
  const ssize_t length = ::read(file, stat.data(), stat.size());
  ::close(file);
  stat.resize(length > 0 ? static_cast<size_t>(length) : 0);
  const size_t name = stat.rfind(')');  // the name may hold spaces and parentheses
  if (name == std::string::npos) return false;
  char state = 0;
  pid_t parent = 0;
  std::istringstream(stat.substr(name + 1)) >> state >> parent;
  return parent == ::getpid();
}

// Signals a reader, only while it is still ours: held through a descriptor
// of the process itself, checked to be our child once held.
bool signalReader(pid_t pid, int signal) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return false;
  const bool sent =
      isOurChild(pid) && ::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
  ::close(process);
  return sent;
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

class PipeReaderCalls : public ::testing::TestWithParam<Case> {
 protected:
  PipeReaderCalls() {
    AudioHardware::setDevices({});
    ALSAStream::setStallTimeout(stallLimit);
    ALSAStream::setCloseTimeout(closeLimit);
  }
  ~PipeReaderCalls() override {
    // Whatever happened, no reader outlives the case.
    killReaders();
    watch_.reset();
    ALSAStream::setStallTimeout(0);
    ALSAStream::setCloseTimeout(0);
    AudioHardware::restoreDefaults();
  }

  const Reader& reader() const { return readers[GetParam().reader]; }
  // Each case its own PCM: one held by a case before is never this one.
  std::string pcm() const { return fmt::format("reader{}", caseIndex()); }
  size_t caseIndex() const {
    const auto cases = allCases();
    for (size_t i = 0; i < cases.size(); ++i)
      if (cases[i].reader == GetParam().reader && cases[i].call == GetParam().call) return i;
    return 0;
  }
  std::string pidsFile() const { return files_.string() + "/pids"; }
  std::string configuration() const {
    const std::string command = fmt::format("echo $$ >> {}; {}", pidsFile(), reader().command);
    return "pcm.null { type null hint { show on description \"Discard\" } }\n" +
           fmt::format(
               "pcm.{} {{ type file slave.pcm \"null\" file \"|{}\" format \"raw\" "
               "hint {{ show on description \"Reader\" }} }}\n",
               pcm(), command);
  }

  // The readers started so far, in order.
  std::vector<pid_t> readerIds() const {
    std::vector<pid_t> ids;
    std::ifstream in(pidsFile());
    for (pid_t pid = 0; in >> pid;) ids.push_back(pid);
    return ids;
  }
  void killReaders() const {
    for (const pid_t pid : readerIds()) signalReader(pid, SIGKILL);
  }
  // Whether every reader is gone and reaped.
  bool readersGone() const {
    const auto ids = readerIds();
    return std::none_of(ids.begin(), ids.end(), isOurChild);
  }

  // Times `call`, which must return while the readers are held as they
  // are. Should it not return within the limit, the readers are killed
  // (and those started since, from then on) so that it does, and the case
  // fails on it instead of hanging.
  template <typename F>
  void timed(const char* what, F call) {
    const auto began = Clock::now();
    const bool returned = watch_->returnsWhileHeld(call);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("[ timing   ] %s / %s / %s: %.2f s at load %.1f\n", reader().what,
                nameOf(GetParam().call), what, seconds, loadAverage());
    EXPECT_TRUE(returned) << what << " returned only once the readers were killed, after "
                          << callLimit << " s: it waited for its reader";
  }

  testsupport::TemporaryFolder files_{"brindlemoor-pipe-reader"};
  ALSAConfiguration alsa_{configuration()};
  std::unique_ptr<testsupport::HeldSideWatch> watch_;
};

TEST_P(PipeReaderCalls, CallAndNextReturnInTimeFailureSaidNothingLeft) {
  const Reader& r = reader();
  const Call call = GetParam().call;
  SCOPED_TRACE(fmt::format("{} / {}", r.what, nameOf(call)));
  const size_t threads = entriesIn("/proc/self/task");
  const size_t descriptors = entriesIn("/proc/self/fd");

  platform::log::LogCapture log;
  auto engine = std::make_unique<AVAudioEngine>();
  const Notices notices(engine->notificationObject());
  const AudioDeviceID device = ALSAConfiguration::idOf(pcm());
  ASSERT_NE(device, 0u);
  ASSERT_EQ(chooseOutputDevice(*engine, device), noErr);
  uint32_t period = 512;
  if (r.periodInLimits > 0) {
    period = static_cast<uint32_t>(r.periodInLimits * stallLimit * 44100);
    ASSERT_EQ(
        AudioUnitSetProperty(*engine->outputNode().audioUnit(), kAudioDevicePropertyBufferFrameSize,
                             kAudioUnitScope_Global, 0, &period, sizeof period),
        noErr);
  }
  auto source = playSine(*engine);
  watch_ = std::make_unique<testsupport::HeldSideWatch>(callLimit, [this] { killReaders(); });
  ASSERT_FALSE(engine->start());
  ASSERT_TRUE(eventually([&] { return !readerIds().empty(); }));

  // The state the call meets.
  const std::string failedLine = fmt::format("\"{}\" failed", pcm());
  const auto failureSaid = [&] { return notices.count() > 0 && log.contains(failedLine); };
  const bool stopped = std::string(r.what) == "is stopped";
  if (stopped) {
    ASSERT_TRUE(eventually([&] { return engine->outputFramesWritten() >= 8192; }));
    ASSERT_TRUE(signalReader(readerIds().back(), SIGSTOP));
  }
  if (call == Call::startAfterFailure) {
    // The engine fails by itself, says so and posts its notice.
    ASSERT_TRUE(eventually(failureSaid));
    EXPECT_FALSE(engine->isRunning());
  } else if (r.failure == Failure::never) {
    // Well past the first pauses, three periods (the file plugin writes out
    // what it buffers from the third on), and nothing failed.
    const uint64_t past = std::max<uint64_t>(66150, 3 * uint64_t{period});
    ASSERT_TRUE(eventually([&] { return engine->outputFramesWritten() >= past; }));
    EXPECT_EQ(notices.count(), 0);
    EXPECT_FALSE(log.contains(failedLine));
    EXPECT_TRUE(engine->isRunning());
  } else if (stopped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the call comes just after
  } else if (std::string(r.what) == "closes its end and lives on") {
    // The first write fails: the failure is being handled.
    ASSERT_TRUE(eventually([&] { return !engine->isRunning(); }));
  } else {
    // The pipe full, no frame passes any more: the thread blocks in a write.
    uint64_t seen = engine->outputFramesWritten();
    auto still = Clock::now();
    ASSERT_TRUE(eventually([&] {
      if (const uint64_t now = engine->outputFramesWritten(); now != seen) {
        seen = now;
        still = Clock::now();
      }
      return seen > 0 && Clock::now() - still > std::chrono::milliseconds(300);
    }));
  }

  const bool wasRunning = engine->isRunning();
  switch (call) {
    case Call::stop:
      timed("stop", [&] { engine->stop(); });
      EXPECT_FALSE(engine->isRunning());
      // The next calls: a start opens the PCM again, or is refused at once
      // while its last close still holds it; cycles leave nothing behind.
      for (int again = 0; again < 3; ++again) {
        timed("start after the stop", [&] {
          if (const auto refused = engine->start()) {
            EXPECT_NE(refused->localizedDescription.find(pcm()), std::string::npos);
          }
        });
        timed("stop after that", [&] { engine->stop(); });
      }
      break;
    case Call::deviceChange: {
      timed("device change", [&] {
        EXPECT_EQ(chooseOutputDevice(*engine, ALSAConfiguration::idOf("null")), noErr);
      });
      if (wasRunning && engine->isRunning()) {
        // It plays on the new device.
        const uint64_t moved = engine->outputFramesWritten();
        EXPECT_TRUE(eventually([&] { return engine->outputFramesWritten() >= moved + 8192; }));
      }
      timed("stop after the change", [&] { engine->stop(); });
      break;
    }
    case Call::engineDestroyed:
      timed("engine destroyed", [&] { engine.reset(); });
      // A new engine on the same PCM starts, or is refused at once.
      engine = std::make_unique<AVAudioEngine>();
      ASSERT_EQ(chooseOutputDevice(*engine, device), noErr);
      source = playSine(*engine);
      timed("a new engine's start", [&] { engine->start(); });
      timed("its stop", [&] { engine->stop(); });
      break;
    case Call::startAfterFailure:
      timed("start after failure", [&] {
        if (const auto refused = engine->start()) {
          EXPECT_NE(refused->localizedDescription.find(pcm()), std::string::npos);
        }
      });
      timed("stop after that", [&] { engine->stop(); });
      break;
  }

  // Whatever failed was said: the engine's line, a stall met by the stop,
  // or a close that did not end in time.
  if (r.failure == Failure::whileRunning) {
    EXPECT_TRUE(log.contains(failedLine) ||
                log.contains(fmt::format("\"{}\" stalled while stopping", pcm())) ||
                log.contains(fmt::format("\"{}\" did not close", pcm())));
  } else {
    // A reader that keeps up never fails the device, playing or stopping.
    EXPECT_FALSE(log.contains(failedLine));
    EXPECT_FALSE(log.contains("stalled while stopping"));
    EXPECT_EQ(notices.count(), 0);
  }
  // A PCM whose reader exits at the end of its input closes in time; one
  // whose reader lives on is said to overrun its close.
  const std::string closeOverran = fmt::format("\"{}\" did not close", pcm());
  if (r.exitsAtTheEnd) {
    EXPECT_FALSE(log.contains(closeOverran));
  } else if (r.failure == Failure::never) {
    EXPECT_TRUE(log.contains(closeOverran));
  }

  // Once the readers go, so does everything the engine held for them.
  watch_.reset();
  killReaders();
  for (const pid_t pid : readerIds()) signalReader(pid, SIGCONT);
  engine.reset();
  EXPECT_TRUE(eventually([&] { return readersGone(); }, 60)) << "a reader was never reaped";
  EXPECT_TRUE(eventually(
      [&] {
        return entriesIn("/proc/self/task") <= threads && entriesIn("/proc/self/fd") <= descriptors;
      },
      60))
      << entriesIn("/proc/self/task") << " threads, " << entriesIn("/proc/self/fd")
      << " descriptors; " << threads << " and " << descriptors << " before";
}

INSTANTIATE_TEST_SUITE_P(EveryReaderAndCall, PipeReaderCalls, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = fmt::format("{}_{}", readers[info.param.reader].what,
                                                          nameOf(info.param.call));
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
