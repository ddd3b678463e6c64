// The media module reads the one file it is given, and only as one of the
// audio containers it means to read: a playlist, a concatenation list or a
// session description under an audio file's name opens nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/files/AVURLAsset.h"
#include "platform/audio/files/MediaDecoder.h"
#include "tests/platform/MediaTestFiles.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::audio;

namespace mediacontainers {

// The names of the files opened in one folder while it watches (inotify).
class OpenedFiles {
 public:
  explicit OpenedFiles(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenedFiles() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  std::set<std::string> names() {
    alignas(inotify_event) char buffer[8192];
    while (true) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names_.insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names_;
  }

 private:
  int fd_ = -1;
  std::set<std::string> names_;
};

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A second of a tone in a WAVE file and in an MPEG-4 file: segments a
// playlist could name, and files the module reads when asked directly.
void writeSegments(const std::string& folder) {
  std::vector<double> samples(8000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5 * std::sin(0.3 * static_cast<double>(i));
  mediatest::writeWave(folder + "/segment.wav", samples, 8000);
  mediatest::writeAAC(folder + "/segment.m4a", samples, 8000, 32000);
}

// Every way the library opens a file with the module refuses it, the audio
// file with the library's unreadable-file error.
void expectRefused(const std::string& path) {
  try {
    AVAudioFile::forReading(path);
    ADD_FAILURE() << path << " opened";
  } catch (const AudioError& error) {
    EXPECT_EQ(error.code, kAudioFileInvalidFileError) << path;
  }
  EXPECT_EQ(MediaDecoder::open(path), nullptr) << path;
  EXPECT_TRUE(mediaStreams(path).empty()) << path;
  EXPECT_TRUE(AVURLAsset::assetWithURL(path)->tracks().empty()) << path;
}

}  // namespace mediacontainers

TEST(MediaContainers, ListsAndPlaylistsUnderAudioNamesAreRefusedAndOpenNothingElse) {
  testsupport::TemporaryFolder folder{"media-containers"};
  const std::string dir = folder.string();
  mediacontainers::writeSegments(dir);
  // What a hostile download may carry: each names the segments beside it, or
  // by absolute path, one of them many times over (a 120 MB decode from
  // 500 KB), or asks for the network.
  std::string repeated = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < 200; ++i) repeated += "#EXTINF:1,\nsegment.wav\n";
  repeated += "#EXT-X-ENDLIST\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"song.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment.wav\n#EXT-X-ENDLIST\n"},
      {"absolute.mp3",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + dir + "/segment.m4a\n#EXT-X-ENDLIST\n"},
      {"repeated.aac", repeated},
      {"variant.m4a", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nsegment.m4a\n"},
      {"joined.m4a", "ffconcat version 1.0\nfile 'segment.wav'\nfile 'segment.m4a'\n"},
      {"session.m4a",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"},
      {"noext", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment.wav\n#EXT-X-ENDLIST\n"},
  };
  for (const auto& c : cases) mediacontainers::writeText(dir + "/" + c.name, c.text);
  mediacontainers::OpenedFiles opened(dir);
  ASSERT_TRUE(opened.watching());
  for (const auto& c : cases) mediacontainers::expectRefused(dir + "/" + c.name);
  const auto names = opened.names();
  EXPECT_EQ(names.count("segment.wav"), 0u);
  EXPECT_EQ(names.count("segment.m4a"), 0u);

  // The segments themselves are what the module reads.
  EXPECT_EQ(AVAudioFile::forReading(dir + "/segment.m4a")->fileFormat()->sampleRate(), 8000);
  auto decoder = MediaDecoder::open(dir + "/segment.wav");
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->format().mSampleRate, 8000);
}

// A playlist whose segment is a FIFO must not leave the reader waiting for a
// writer that never comes, nor may a FIFO be opened when named directly.
TEST(MediaContainers, AFIFOIsNeverOpened) {
  testsupport::TemporaryFolder folder{"media-containers"};
  const std::string dir = folder.string();
  const std::string fifo = dir + "/pipe.m4a";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  mediacontainers::writeText(
      dir + "/song.m4a",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\npipe.m4a\n#EXT-X-ENDLIST\n");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (const char* name : {"song.m4a", "pipe.m4a"}) {
      const std::string path = dir + "/" + name;
      EXPECT_EQ(MediaDecoder::open(path), nullptr) << name;
      EXPECT_TRUE(mediaStreams(path).empty()) << name;
      EXPECT_TRUE(AVURLAsset::assetWithURL(path)->tracks().empty()) << name;
    }
    done = true;
  });
  // A writer end opened without blocking succeeds only while someone reads
  // the FIFO: then the reader is there, and closing the writer releases it.
  bool readerSeen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      readerSeen = true;
      ::close(writer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever happened, release a reader still waiting before joining.
  while (!done) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  EXPECT_FALSE(readerSeen) << "the FIFO was opened for reading";
}
