/*
 * Tests reading, cutting and writing audio files on real files in a temporary folder. A test
 * usually writes a two-second ramp, opens it for reading and passes it to a function under test,
 * then compares the folder's names and bytes with what should be there. There are two forms of
 * extract: one returns the written file or nothing, the other reports through a completion handler
 * and can convert the result. Failures are injected by path and have to be cleared again by the
 * test that set them.
 */
#include "VoradEri/AudioFiles/AVAudioFileUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/Internals/Utilities/AudioSignal.h"
#include "platform/audio/files/AudioFileErrors.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace VoradEri;
namespace audio = platform::audio;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so names() lists only what the running
// test put in its own folder, and exact comparisons of the whole set are possible.
class AudioFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder.string() + "/" + name; }
  // Two seconds of a stereo ramp at 44100 Hz, 16-bit.
  std::string twoSeconds(const std::string& name = "in.wav") {
    // 88200 frames at 44100 Hz make the two seconds. The second channel's ramp takes another
    // argument, so a mix-up of channels shows.
    audiotest::writeFile(path(name), {audiotest::ramp(88200), audiotest::ramp(88200, 50)});
    return path(name);
  }
  std::string bytes(const std::string& name) const { return audiotest::fileBytes(path(name)); }
  std::set<std::string> names() const { return audiotest::fileNames(folder.path()); }
  testsupport::TemporaryFolder folder;
};

TEST_F(AudioFileTest, DurationPeakAndArraysOfAWholeFile) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  EXPECT_DOUBLE_EQ(duration(*file), 2.0);
  auto data = toFloatChannelData(*file);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)[1], audiotest::ramp(88200, 50));
  EXPECT_EQ(file->framePosition(), 88200);  // left at the end of what was read
  // The read position now stands at the end of the file, so peak can succeed only if it does not
  // simply read on from there.
  auto loudest = peak(*file);
  ASSERT_TRUE(loudest);
  EXPECT_FLOAT_EQ(loudest->amplitude, 100.0f / 128);
}

TEST_F(AudioFileTest, ReadFailureGivesNone) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  // The failure is set after the file was opened and still hits it, because it is looked up by
  // path when reading.
  audio::AVAudioFile::injectReadFailure(path("in.wav"), audio::kAudioFileInvalidFileError);
  EXPECT_FALSE(toAVAudioPCMBuffer(*file));
  EXPECT_FALSE(peak(*file));
  EXPECT_FALSE(extract(*file, path("cut.caf"), 0, 1, 0, 0));
  // The injection is static state keyed by path, not part of the file object, so it has to be
  // taken back.
  audio::AVAudioFile::injectReadFailure(path("in.wav"), std::nullopt);
}

TEST_F(AudioFileTest, CorruptAndTruncatedFilesGiveErrorsNotCrashes) {
  // The unnamed stream is destroyed at the end of the statement, which flushes the text before the
  // file is opened for reading.
  std::ofstream(path("junk.wav")) << "not audio at all";
  EXPECT_THROW(audio::AVAudioFile::forReading(path("junk.wav")), audio::AudioError);
  EXPECT_THROW(audio::AVAudioFile::forReading(path("none.wav")), audio::AudioError);
  EXPECT_FALSE(loadAudioSignal(path("junk.wav")));

  twoSeconds("whole.wav");
  fs::resize_file(path("whole.wav"), 1000);  // header intact, data cut short
  // Three outcomes are accepted: a short buffer, no buffer, or an AudioError with a description. A
  // 16-bit stereo frame takes 4 bytes, so 1000 bytes hold fewer than 250 of the 88200 frames.
  try {
    auto file = audio::AVAudioFile::forReading(path("whole.wav"));
    auto buffer = toAVAudioPCMBuffer(*file);
    if (buffer) {
      EXPECT_LE(buffer->frameLength(), 88200u);
    }
  } catch (const audio::AudioError& error) {
    EXPECT_FALSE(error.localizedDescription.empty());
  }
}

TEST_F(AudioFileTest, SynchronousCutWritesACafFile) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  struct Case {
    std::string target, written;
  };
  // The synchronous cut always writes Core Audio Format. Another extension is replaced, so
  // take.WAV becomes take.caf, while an existing caf extension is recognised in either case and
  // kept as spelled.
  for (const auto& c : std::vector<Case>{{"take.WAV", "take.caf"},
                                         {"plain", "plain.caf"},
                                         {"clip.caf", "clip.caf"},
                                         {"upper.CAF", "upper.CAF"}}) {
    auto written = extract(*file, path(c.target), 0.5, 1.0, 0, 0);
    ASSERT_TRUE(written) << c.target;
    EXPECT_EQ(written->url(), path(c.written));
    EXPECT_TRUE(fs::exists(path(c.written)));
  }
  // Unfaded, the cut holds exactly the frames of the range.
  auto cut = VoradEri::makeBuffer(path("clip.caf"));
  ASSERT_TRUE(cut);
  // From 0.5 s to 1.0 s at 44100 Hz is frame 22050 up to, but not including, 44100, which makes
  // 22050 frames.
  EXPECT_EQ(cut->frameLength(), 22050u);
  EXPECT_EQ(cut->floatChannelData()[0][0], audiotest::ramp(88200)[22050]);
}

TEST_F(AudioFileTest, SynchronousCutFadesWhenAskedAndRefusesAnEmptyRange) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  auto faded = extract(*file, path("faded.caf"), 0, 1, 0.5, 0.5);
  ASSERT_TRUE(faded);
  auto samples = VoradEri::makeBuffer(path("faded.caf"));
  // A fade of 0.5 s spans 22050 frames, so the first frame's gain lies just above the curve's
  // starting level of 0.01.
  EXPECT_NEAR(samples->floatChannelData()[0][0],
              audiotest::ramp(1)[0] * 0.01 * std::exp(2.302585092994046 / 22050), 1e-4);
  EXPECT_FALSE(extract(*file, path("empty.caf"), 0.5, 0.5, 0, 0));
  EXPECT_FALSE(fs::exists(path("empty.caf")));
}

TEST_F(AudioFileTest, AFailedWriteLeavesNoHalfWrittenFile) {
  auto buffer = audiotest::makeBuffer({audiotest::ramp(100)});
  // The failure is registered under the same spelling that makeAudioFile receives, but the
  // leftover is looked for at the plain path both times. Cleaning up must therefore understand the
  // file URL too.
  for (const auto& url : {path("out.caf"), "file://" + path("out.caf")}) {
    audio::AVAudioFile::injectWriteFailure(url, audio::kAudioFilePermissionsError);
    EXPECT_THROW(makeAudioFile(url, *buffer), audio::AudioError);
    audio::AVAudioFile::injectWriteFailure(url, std::nullopt);
    EXPECT_FALSE(fs::exists(path("out.caf"))) << url;
  }
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  // A target in a folder that does not exist gives no result, where makeAudioFile above throws.
  EXPECT_FALSE(extract(*file, path("nofolder/out.caf"), 0, 1, 0, 0));
}

TEST_F(AudioFileTest, CompletionCutConvertsAndRemovesTheTemporaryFile) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  std::optional<platform::foundation::NSError> error;
  int calls = 0;
  std::set<std::string> seen;
  // The folder is listed inside the handler because the temporary file exists only until the
  // handler returns. The captured locals are read straight after the call, so the handler must
  // have run before extract comes back.
  extract(*file, path("out.wav"), 0, 1, 0, 0, std::nullopt, [&](const auto& e) {
    ++calls;
    error = e;
    seen = names();
  });
  EXPECT_EQ(calls, 1);
  // The message is evaluated only when the check fails, so error is dereferenced only when it
  // holds a value.
  EXPECT_FALSE(error) << error->localizedDescription();
  // The handler runs before the removal: a Core Audio Format file beside the
  // output, named after it.
  ASSERT_EQ(seen.size(), 3u);
  // The set is sorted, and a dot sorts before an underscore: in.wav, out.wav, then the name
  // beginning with out_temp. The temporary file is therefore the third element.
  const std::string temporary = *std::next(seen.begin(), 2);
  EXPECT_EQ(temporary.rfind("out_temp", 0), 0u) << temporary;
  EXPECT_EQ(fs::path(temporary).extension(), ".caf");
  EXPECT_EQ(names(), (std::set<std::string>{"in.wav", "out.wav"}));
  auto out = audio::AVAudioFile::forReading(path("out.wav"));
  EXPECT_EQ(out->length(), 44100);
  EXPECT_EQ(out->fileFormat()->streamDescription().mBitsPerChannel, 16u);
}

// A "file://" URL reaches the same file as its path, the temporary one too.
TEST_F(AudioFileTest, CompletionCutTakesAFileURL) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  std::optional<platform::foundation::NSError> error;
  extract(*file, "file://" + path("url.wav"), 0, 1, 0, 0, std::nullopt,
          [&](const auto& e) { error = e; });
  EXPECT_FALSE(error) << error->localizedDescription();
  EXPECT_EQ(audio::AVAudioFile::forReading(path("url.wav"))->length(), 44100);
  EXPECT_EQ(names(), (std::set<std::string>{"in.wav", "url.wav"}));
}

// The temporary file is a new one: neither the file being cut nor another
// file that has the name a fixed scheme would give is replaced or removed.
TEST_F(AudioFileTest, CompletionCutLeavesFilesNamedLikeItsTemporaryAlone) {
  twoSeconds("take_temp.caf");
  twoSeconds("in.wav");
  std::ofstream(path("keep_temp.caf")) << "the user's own";
  std::ofstream(path("stay_temp.caf")) << "the user's own too";
  // Taken before any cut, since this file is itself the input of the first case and has the name
  // that adding _temp to take would give.
  const std::string take = bytes("take_temp.caf");
  const struct {
    std::string input, target, final;
  } cases[] = {
      {"take_temp.caf", "take.wav", "take.wav"},
      {"in.wav", "keep.wav", "keep.wav"},
      {"in.wav", "stay.caf", "stay.caf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto file = audio::AVAudioFile::forReading(path(c.input));
    std::optional<platform::foundation::NSError> error;
    // Default options are passed rather than none, so the target's extension decides the format.
    // With none, the input's caf format would turn take.wav into take.caf.
    extract(*file, path(c.target), 0.5, 1, 0, 0, FormatConverter::Options(),
            [&](const auto& e) { error = e; });
    EXPECT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(audio::AVAudioFile::forReading(path(c.final))->length(), 22050);
  }
  EXPECT_EQ(bytes("take_temp.caf"), take);
  EXPECT_EQ(bytes("keep_temp.caf"), "the user's own");
  EXPECT_EQ(bytes("stay_temp.caf"), "the user's own too");
  EXPECT_EQ(names(), (std::set<std::string>{"in.wav", "take_temp.caf", "take.wav", "keep_temp.caf",
                                            "keep.wav", "stay_temp.caf", "stay.caf"}));
}

TEST_F(AudioFileTest, CompletionCutReportsItsEarlyFailures) {
  auto file = audio::AVAudioFile::forReading(twoSeconds());
  std::optional<platform::foundation::NSError> error;
  extract(*file, path("out.wav"), 0.3, 0.3, 0, 0, std::nullopt, [&](const auto& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, createError("Failed to create new file", 1));
  EXPECT_EQ(error->domain, "io.voraderi.FormatConverter.error");
  EXPECT_FALSE(fs::exists(path("out.wav")));
  EXPECT_EQ(names(), std::set<std::string>{"in.wav"});  // no temporary file left behind

  // Options without a format take the target's extension.
  FormatConverter::Options aif;
  // error still holds the failure from the empty range, so finding it empty afterwards also proves
  // that the handler was called this time.
  extract(*file, path("out.aif"), 0, 0.1, 0, 0, aif, [&](const auto& e) { error = e; });
  EXPECT_FALSE(error);
  EXPECT_TRUE(fs::exists(path("out.aif")));
}

// With no options the final file takes the input's own format, so a cut of
// take.caf to take.wav would land on take.caf; so would any path that
// reaches it on disk. Such a cut is refused, naming both, and the source
// stays byte for byte.
TEST_F(AudioFileTest, ACutNeverReplacesTheFileBeingCut) {
  twoSeconds("take.caf");
  // A hard link and a symbolic link give the source two more names. Comparing path strings would
  // miss both, so the check has to ask whether two paths reach the same file.
  fs::create_hard_link(path("take.caf"), path("alias.caf"));
  fs::create_symlink(path("take.caf"), path("link.caf"));
  const std::string original = bytes("take.caf");
  const std::set<std::string> before = names();
  // final is the path the cut would land on after its extension is settled, and the error message
  // must name it. For take.aif it is the caf option, not the input's format, that leads back to
  // take.caf.
  const struct {
    std::string target, final;
    std::optional<FormatConverter::Options> options;
  } cases[] = {
      {"take.wav", "take.caf", std::nullopt},
      {"take.caf", "take.caf", std::nullopt},
      {"take.aif", "take.caf", FormatConverter::Options("caf", {}, {}, {})},
      {"alias.wav", "alias.caf", std::nullopt},
      {"link.m4a", "link.caf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto file = audio::AVAudioFile::forReading(path("take.caf"));
    std::optional<platform::foundation::NSError> error;
    int calls = 0;
    extract(*file, path(c.target), 0.5, 1.0, 0, 0, c.options, [&](const auto& e) {
      ++calls;
      error = e;
    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);
    const std::string message = error->localizedDescription();
    EXPECT_NE(message.find(path(c.final)), std::string::npos) << message;
    EXPECT_NE(message.find(path("take.caf")), std::string::npos) << message;
    EXPECT_EQ(bytes("take.caf"), original);
    EXPECT_EQ(names(), before);  // no temporary file left, nothing written
  }
  // The synchronous cut to take.wav writes take.caf: refused too.
  auto file = audio::AVAudioFile::forReading(path("take.caf"));
  // This form has no handler, so the refusal shows only as an empty result.
  EXPECT_FALSE(extract(*file, path("take.wav"), 0.5, 1.0, 0, 0));
  EXPECT_FALSE(extract(*file, path("alias.caf"), 0.5, 1.0, 0, 0));
  EXPECT_EQ(bytes("take.caf"), original);
  EXPECT_EQ(names(), before);
}

TEST_F(AudioFileTest, LoadAudioSignalGivesTheFirstChannel) {
  auto signal = loadAudioSignal(twoSeconds());
  ASSERT_TRUE(signal);
  // The second channel was written as ramp(88200, 50), so equality with the plain ramp shows that
  // the channels are neither mixed nor swapped.
  EXPECT_EQ(signal->signal, audiotest::ramp(88200));
  EXPECT_EQ(signal->sampleRate, 44100);
  EXPECT_EQ(signal->frameCount, 88200);
}

}  // namespace
