// A file that meets a full disk (here a file-size limit, in a child process
// of its own: the limit holds for every file the process writes) keeps what
// it wrote and takes nothing more.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::audio;

struct Stored {
  const char* name;
  int bits;
  bool isFloat;
};

// Writes buffers of 1000 frames (buffer k all (k + 1) / 64) until the disk
// refuses one and a few more after, then reads the file back. Problems go to
// standard error; the exit code counts them.
int writePastTheLimit() {
  testsupport::TemporaryFolder folder{"full-disk"};
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  int problems = 0;
  auto problem = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    ++problems;
  };
  for (const Stored& c : {Stored{"take.wav", 16, false}, Stored{"take.caf", 32, true},
                          Stored{"take.aif", 24, false}}) {
    const std::string path = folder.string() + "/" + c.name;
    auto file = AVAudioFile::forWriting(path, {{AVFormatIDKey, double(kAudioFormatLinearPCM)},
                                               {AVSampleRateKey, 44100.0},
                                               {AVNumberOfChannelsKey, 2.0},
                                               {AVLinearPCMBitDepthKey, double(c.bits)},
                                               {AVLinearPCMIsFloatKey, c.isFloat}});
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 1000);
    buffer->setFrameLength(1000);
    rlimit limit = before;
    limit.rlim_cur = 100'003;  // no whole number of frames
    setrlimit(RLIMIT_FSIZE, &limit);
    int failedAt = -1;
    for (int k = 0; k < 40 && (failedAt < 0 || k < failedAt + 5); ++k) {
      for (uint32_t ch = 0; ch < 2; ++ch)
        std::fill_n(buffer->floatChannelData()[ch], 1000, float(k + 1) / 64);
      const bool failed = file->write(*buffer).has_value();
      if (failed && failedAt < 0) failedAt = k;
      if (!failed && failedAt >= 0) problem(std::string(c.name) + ": a write after a failed one succeeded");
    }
    const int64_t length = file->length();
    setrlimit(RLIMIT_FSIZE, &before);
    file.reset();  // closes it
    if (failedAt < 0) problem(std::string(c.name) + ": no write failed");
    auto back = AVAudioFile::forReading(path);
    std::fprintf(stderr, "%s: length %lld, the file holds %lld\n", c.name,
                 static_cast<long long>(length), static_cast<long long>(back->length()));
    if (back->length() != length) problem(std::string(c.name) + ": the length is not the file's");
    if (length < int64_t(failedAt) * 1000) problem(std::string(c.name) + ": written frames lost");
    auto all = AVAudioPCMBuffer::make(back->processingFormat(), uint32_t(back->length()) + 1);
    if (back->read(*all)) problem(std::string(c.name) + ": unreadable");
    for (uint32_t i = 0; i < all->frameLength(); ++i) {
      if (all->floatChannelData()[0][i] != float(i / 1000 + 1) / 64) {
        problem(std::string(c.name) + ": frame " + std::to_string(i) + " is not what was written");
        break;
      }
    }
  }
  return problems;
}

}  // namespace

TEST(AVAudioFileOnAFullDisk, KeepsWhatItWroteAndRefusesEveryLaterWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(writePastTheLimit()), ::testing::ExitedWithCode(0), "");
}
