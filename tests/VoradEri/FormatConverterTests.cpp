/*
 * Runs FormatConverter on small audio files written into a temporary folder and checks what it
 * reports and what it leaves on disk. Tests mostly go through run, which creates a converter,
 * starts it and hands back what its completion handler saw; storedFormat and the sample helpers
 * then read the output again. The outcome is read as soon as start returns, so these tests rely on
 * the handler being called before that. A few tests call the separate conversion roads,
 * completionProxy or the static format functions directly, to reach rules that start alone would
 * not single out.
 */
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/audio/files/MediaModule.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace VoradEri;
namespace audio = platform::audio;
using Error = FormatConverter::Error;

// What the completion handler reported. The count tells one call from none or several, and message
// turns a missing error into "(success)", so success and failure can both be checked by comparing
// one string.
struct Outcome {
  int calls = 0;
  std::optional<Error> error;
  std::string message() const { return error ? error->localizedDescription() : "(success)"; }
};

class FormatConverterTest : public ::testing::Test {
 protected:
  // Plain joining, with no normalising: "music/" keeps its trailing slash and "sub/../in.wav" its
  // detour, which the tests on folders and on identical files depend on.
  std::string path(const std::string& name) const { return folder.string() + "/" + name; }

  // Leaving out the last argument passes default options, while std::nullopt creates the converter
  // with none at all. The handler writes into a local by reference, so it must not be called after
  // start has returned.
  Outcome run(const std::string& input, const std::string& output,
              std::optional<FormatConverter::Options> options = FormatConverter::Options()) {
    Outcome outcome;
    auto converter = FormatConverter::create(input, output, options);
    converter->start([&](const std::optional<Error>& error) {
      ++outcome.calls;
      outcome.error = error;
    });
    return outcome;
  }

  // Asks for the file's own data format, so the tests see the depth, rate and byte order that were
  // really stored. The handle is disposed before returning.
  audio::AudioStreamBasicDescription storedFormat(const std::string& file) {
    audio::ExtAudioFileRef ref = nullptr;
    EXPECT_EQ(audio::ExtAudioFileOpenURL(file, &ref), audio::noErr);
    audio::AudioStreamBasicDescription format{};
    uint32_t size = sizeof format;
    audio::ExtAudioFileGetProperty(ref, audio::kExtAudioFileProperty_FileDataFormat, &size,
                                   &format);
    audio::ExtAudioFileDispose(ref);
    return format;
  }

  // googletest builds a new fixture for each test, so files of the same name in different tests do
  // not meet.
  testsupport::TemporaryFolder folder;
};

// The setter holds the rate between 64000 and 320000: 0 reads back as 64000 and 1000000 as 320000.
TEST(FormatConverterOptions, BitRateIsClampedOnAssignmentOnly) {
  FormatConverter::Options options;
  EXPECT_EQ(options.bitRate(), 128000u);
  options.setBitRate(0);
  EXPECT_EQ(options.bitRate(), 64000u);
  options.setBitRate(1000000);
  EXPECT_EQ(options.bitRate(), 320000u);
  EXPECT_TRUE(FormatConverter::Options().eraseFile);
  EXPECT_EQ(FormatConverter::create("a", "b")->options, FormatConverter::Options());
}

TEST(FormatConverterLists, HoldTheReadableAndWritableExtensions) {
  EXPECT_EQ(FormatConverter::outputFormats(),
            (std::vector<std::string>{"wav", "aif", "caf", "m4a"}));
  EXPECT_EQ(FormatConverter::inputFormats().size(), 17u);
  EXPECT_EQ(FormatConverter::inputFormats().back(), "");
  EXPECT_EQ(FormatConverter::defaultOutputFormat(), "wav");
}

TEST_F(FormatConverterTest, StartRefusesWhatItCannotConvert) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(100)});
  std::ofstream(path("exists.wav")) << "keep";
  FormatConverter::Options keep;
  // Erasing is on by default, so an existing output is refused only once this is switched off.
  keep.eraseFile = false;
  struct Case {
    std::optional<std::string> input, output;
    std::optional<FormatConverter::Options> options;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, path("o.wav"), FormatConverter::Options(), "Input file can't be nil."},
           {path("in.wav"), std::nullopt, FormatConverter::Options(), "Output file can't be nil."},
           {path("in.FLAC"), path("o.wav"), FormatConverter::Options(),
            "The input file format is in an incompatible format: flac"},
           {path("in.wav"), path("exists.wav"), keep,
            "The output file exists already. You need to choose a unique URL or delete the file."},
           {path("in.wav"), "file://" + path("exists.wav"), keep,
            "The output file exists already. You need to choose a unique URL or delete the file."},
           {path("in.wav"), path("o.xyz"), FormatConverter::Options(),
            "Unable to determine formats for conversion"},
       }) {
    Outcome outcome;
    auto converter = FormatConverter::create(c.input, c.output, c.options);
    converter->start([&](const std::optional<Error>& error) {
      ++outcome.calls;
      outcome.error = error;
    });
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.message(), c.message);
    // Stops here if there is no error, since the next two lines dereference it.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, FormatConverter::errorDomain);
    EXPECT_EQ(outcome.error->code, 1);
  }
  // Looked at after all the rows, so a refusal that truncated or removed the existing output would
  // show here.
  std::ifstream kept(path("exists.wav"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// An output that is a folder (or a FIFO) is refused and left as it was; so
// is an existing output file when the conversion could not run anyway.
TEST_F(FormatConverterTest, NothingIsRemovedForAConversionThatCannotRun) {
  namespace fs = std::filesystem;
  fs::create_directory(path("music"));
  audiotest::writeFile(path("music/song.wav"), {audiotest::ramp(100)});
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(100)});
  fs::create_directory_symlink(path("music"), path("shortcut"));
  // The pipe has no reader, so a blocking write-only open of it would hang the test. The converter
  // has to look at the kind of file before opening it for output. The assertion stops the test if
  // the pipe could not be made.
  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  for (const char* name : {"exists.xyz", "exists.mp3", "exists.wav", "exists.m4a"})
    std::ofstream(path(name)) << "keep";
  auto bytes = audiotest::fileBytes;
  // Taken before any conversion, to prove later that the folder's contents came through every
  // refusal.
  const std::string song = bytes(path("music/song.wav"));
  struct Case {
    std::string input, output;
    std::optional<std::string> format;
    std::string message;
  };
  // The last two rows differ only in the input's name. "missing" has neither an extension nor
  // contents to judge by, so its format stays undetermined; "missing.m4a" is accepted by its
  // extension and fails only when it is opened. In both, the output must still hold its old text,
  // so it may not be removed before the input has proved usable.
  for (const auto& c : std::vector<Case>{
           {path("music/song.wav"), path("music"), std::nullopt, FormatConverter::notAFileMessage},
           {path("in.wav"), path("music/"), "wav", FormatConverter::notAFileMessage},
           {path("in.wav"), path("shortcut"), std::nullopt, FormatConverter::notAFileMessage},
           {path("in.wav"), path("pipe.wav"), std::nullopt, FormatConverter::notAFileMessage},
           {path("in.wav"), "file://" + path("music"), "wav", FormatConverter::notAFileMessage},
           {path("in.wav"), "file://" + path("exists.wav"), "m4a",
            "Output file must be caf, wav or aif."},
           {path("in.wav"), "file://" + path("exists.mp3"), std::nullopt,
            "The output file format isn't able to be produced by this class."},
           {path("in.wav"), path("exists.xyz"), std::nullopt,
            "Unable to determine formats for conversion"},
           {path("in.wav"), path("exists.mp3"), std::nullopt,
            "The output file format isn't able to be produced by this class."},
           {path("in.wav"), path("exists.wav"), "m4a", "Output file must be caf, wav or aif."},
           {path("missing"), path("exists.m4a"), std::nullopt,
            "Unable to determine formats for conversion"},
           {path("missing.m4a"), path("exists.m4a"), std::nullopt,
            "Unable to open the input file."},
       }) {
    SCOPED_TRACE(c.output);
    // The constructor takes file type, sample rate, bit depth and channel count in that order; an
    // empty value leaves that property unset.
    auto outcome = run(c.input, c.output, FormatConverter::Options(c.format, {}, {}, {}));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.message(), c.message);
  }
  EXPECT_EQ(bytes(path("music/song.wav")), song);
  EXPECT_TRUE(fs::is_symlink(path("shortcut")));
  EXPECT_TRUE(fs::is_fifo(path("pipe.wav")));
  for (const char* name : {"exists.xyz", "exists.mp3", "exists.wav", "exists.m4a"})
    EXPECT_EQ(bytes(path(name)), "keep") << name;
  // A failed road does not remove a folder made at the output meanwhile.
  auto converter = FormatConverter::create(path("in.wav"), path("music"));
  // With an error and true as second argument, completionProxy removes an output file, as a later
  // test shows. Here the output path is a folder, which must be spared with the song inside it. No
  // handler is passed, so the call must also work without one.
  converter->completionProxy(FormatConverter::createError("boom", 1), true, {});
  EXPECT_EQ(bytes(path("music/song.wav")), song);
}

TEST_F(FormatConverterTest, OptionsSetToNoneAfterCreationFailEveryRoad) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(100)});
  // Created without options, a converter holds the defaults and converts.
  EXPECT_EQ(run(path("in.wav"), path("out.aif"), std::nullopt).message(), "(success)");
  auto converter = FormatConverter::create(path("in.wav"), path("out.m4a"));
  // Creation replaces missing options with defaults, so they can be absent at start only when
  // cleared afterwards, as here. That is why start has to check them again.
  converter->options.reset();
  std::string message;
  converter->start([&](const std::optional<Error>& e) { message = e->localizedDescription(); });
  EXPECT_EQ(message, "Options can't be nil.");
}

// Comparing bytes is stricter than comparing samples: the header must arrive unchanged too.
// "out.WAV" shows that the case of the extension does not turn the copy into a conversion, and the
// second pair does the same with URLs on both sides.
TEST_F(FormatConverterTest, SameFormatIsCopiedByteForByte) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(500), audiotest::ramp(500, 3)}, 44100, 0);
  auto read = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& [input, output] :
       {std::pair{path("in.wav"), path("out.WAV")},
        std::pair{"file://" + path("in.wav"), "file://" + path("url.wav")}}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(run(input, output).message(), "(success)");
  }
  // The comparison is wrapped in EXPECT_TRUE so that a failure does not print two whole binary
  // files.
  EXPECT_TRUE(read(path("in.wav")) == read(path("out.WAV")));
  EXPECT_TRUE(read(path("in.wav")) == read(path("url.wav")));
}

// The missing folder makes the copy itself fail. The error must arrive with its own domain and
// code, not rewrapped in the converter's errorDomain with code 1, so that a caller can tell the
// cause.
TEST_F(FormatConverterTest, AFailedSameFormatCopyReportsItsCause) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(500)}, 44100, 16);
  auto outcome = run(path("in.wav"), path("no-such-folder/out.wav"));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, "NSCocoaErrorDomain");
  EXPECT_EQ(outcome.error->code, 4) << outcome.message();
}

// Every road would truncate or remove its output before reading the input:
// a file converted onto itself, by any path that reaches it, is refused and
// left whole.
// A copy in the output's format onto a disk that fills partway (a file-size
// limit, in a child process of its own: the limit holds for every file the
// process writes) is reported, and leaves no file whose header claims more
// frames than it holds. Problems go to standard error; the exit code counts
// them.
TEST_F(FormatConverterTest, ACopyCutShortByAFullDiskLeavesNoFileThatClaimsTheWholeLength) {
  // In this style the child starts the test program afresh and runs this test up to the
  // EXPECT_EXIT statement, so the code before it runs in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Problems are counted and returned, not checked with EXPECT, because a failed expectation
  // inside the child would not be recorded in the parent.
  auto copyOntoAFullDisk = [&] {
    int problems = 0;
    auto problem = [&](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      ++problems;
    };
    // Two channels of 100000 frames at 16 bits make 400000 bytes of samples, about four times the
    // limit set below. The input must be written before that limit applies, or it would be cut
    // short itself.
    audiotest::writeFile(path("in.wav"), {audiotest::ramp(100000), audiotest::ramp(100000, 3)},
                         44100, 16);
    // By default this signal ends the process at the first write past the limit. Ignored, it lets
    // the write fail with an error that the converter can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    // Only the soft limit is lowered, so it can be raised again afterwards. A frame takes four
    // bytes and WAV chunks begin at even offsets, so a cut at this odd size falls inside a frame.
    limit.rlim_cur = 100'003;
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto outcome = run(path("in.wav"), path("out.wav"));
    // Restored before anything is reported, since the limit would also hold for standard error
    // when that is a file.
    setrlimit(RLIMIT_FSIZE, &before);
    if (!outcome.error) problem("the copy reported success");
    std::ifstream in(path("out.wav"), std::ios::binary);
    if (!in) return problems;  // removed: nothing lies
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The data chunk's length against what follows it.
    auto number = [&](size_t at) {
      uint32_t value = 0;
      // WAV numbers are little-endian, so the highest byte is taken first: 10 00 00 00 in hex
      // gives 16. The cast keeps a byte of 80 hex or more from being sign-extended into the higher
      // bits.
      for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
      return value;
    };
    // The first chunk follows the twelve bytes of RIFF header. Each step skips a chunk's
    // eight-byte head, its contents and the padding byte after an odd length: a 16-byte chunk at
    // 12 leads to 36, and a 5-byte chunk takes 8 + 5 + 1 = 14 bytes.
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + number(at + 4) + (number(at + 4) & 1)) {
      if (bytes.compare(at, 4, "data") != 0) continue;
      // The eight bytes of the chunk's head are not data. With the data chunk at 36 in a file of
      // 100003 bytes, 99959 bytes are held, so a header that still claimed 400000 would be counted
      // as a problem.
      if (number(at + 4) > bytes.size() - at - 8)
        problem("the header claims " + std::to_string(number(at + 4)) + " bytes of data, the file holds " +
                std::to_string(bytes.size() - at - 8));
      break;
    }
    return problems;
  };
  EXPECT_EXIT(std::exit(copyOntoAFullDisk()), ::testing::ExitedWithCode(0), "");
}

TEST_F(FormatConverterTest, TheInputIsNeverItsOwnOutput) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(4410)}, 44100, 16);
  // The folder must exist for "sub/../in.wav" to resolve to the input.
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_symlink(path("in.wav"), path("link.wav"));
  // A hard link is an ordinary file name with nothing to resolve, so comparing paths, even
  // canonical ones, would miss it. Only the identity of the file itself shows that both names lead
  // to the same data.
  std::filesystem::create_hard_link(path("in.wav"), path("hard.wav"));
  auto bytes = [&] {
    std::ifstream in(path("in.wav"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string original = bytes();
  FormatConverter::Options toAiff("aif", 22050.0, 24u, std::nullopt);
  for (const auto& output : {path("in.wav"), path("sub/../in.wav"), path("link.wav"),
                             path("hard.wav"), "file://" + path("in.wav")}) {
    // Default options would lead to the plain copy and toAiff to a conversion, so both ways are
    // tried for each spelling of the output.
    for (const auto& options : {FormatConverter::Options(), toAiff}) {
      SCOPED_TRACE(output);
      auto outcome = run(path("in.wav"), output, options);
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_EQ(outcome.message(), FormatConverter::sameFileMessage);
      EXPECT_EQ(bytes(), original);
    }
  }
  // The roads called directly refuse it too.
  for (int road = 0; road < 3; ++road) {
    auto converter = FormatConverter::create(path("in.wav"), path("link.wav"), toAiff);
    std::string message;
    auto handler = [&](const std::optional<Error>& e) {
      message = e ? e->localizedDescription() : "(success)";
    };
    if (road == 0) converter->convertToPCM(handler);
    if (road == 1) converter->convertPCMToCompressed(handler);
    if (road == 2) converter->convertCompressed(handler);
    EXPECT_EQ(message, FormatConverter::sameFileMessage) << road;
    EXPECT_EQ(bytes(), original);
  }
}

TEST_F(FormatConverterTest, ConvertsDepthChannelsAndRate) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(4410), audiotest::ramp(4410)}, 44100, 16);
  // The depth is left unset and stays at the input's 16 bits, while rate and channel count change.
  // Halving the rate turns 4410 frames into 2205; the tolerance of two frames leaves room for the
  // resampler at the ends.
  FormatConverter::Options options("aif", 22050.0, std::nullopt, 1u);
  EXPECT_EQ(run(path("in.wav"), path("out.aif"), options).message(), "(success)");
  auto format = storedFormat(path("out.aif"));
  EXPECT_EQ(format.mSampleRate, 22050);
  EXPECT_EQ(format.mChannelsPerFrame, 1u);
  EXPECT_EQ(format.mBitsPerChannel, 16u);
  EXPECT_TRUE(format.isBigEndian());
  auto file = audio::AVAudioFile::forReading(path("out.aif"));
  EXPECT_NEAR(static_cast<double>(file->length()), 2205, 2);

  // Without resampling the samples arrive exactly.
  FormatConverter::Options deeper("caf", std::nullopt, 24u, std::nullopt);
  // Under lessThanOrEqual the 16-bit input would hold the result at 16 bits. Going from 16 to 24
  // bits loses nothing, so the samples can be compared exactly.
  deeper.bitDepthRule = BitDepthRule::any;
  EXPECT_EQ(run(path("in.wav"), path("deep.caf"), deeper).message(), "(success)");
  EXPECT_EQ(storedFormat(path("deep.caf")).mBitsPerChannel, 24u);
  EXPECT_EQ(audiotest::samplesOf(*makeBuffer(path("deep.caf"))),
            audiotest::samplesOf(*makeBuffer(path("in.wav"))));
}

// The same depth in another byte order (or the same one in another file
// type): the samples arrive exactly, across the copy's block edges.
TEST_F(FormatConverterTest, SameDepthOtherByteOrderKeepsEverySample) {
  // The size is 150001 x 2 x 4 = 1200008 bytes at 32 bits. The odd count also leaves a partial
  // block at the end whenever a block holds an even number of frames.
  const size_t frames = 150001;  // over a megabyte at 32 bits, stereo
  audiotest::Channels tone(2, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i) {
    // The channels differ in pitch, level and sign, so swapped channels or samples shifted at a
    // block edge would not compare equal.
    tone[0][i] = static_cast<float>(0.7 * std::sin(0.01 * static_cast<double>(i)));
    tone[1][i] = static_cast<float>(-0.6 * std::sin(0.013 * static_cast<double>(i)));
  }
  for (const int bits : {16, 24, 32}) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"wav", "aif"}, {"aif", "wav"}, {"wav", "caf"}}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << from << " to " << to);
      const std::string in = path(std::to_string(bits) + "in." + from);
      const std::string out = path(std::to_string(bits) + "out." + to);
      audiotest::writeFile(in, tone, 44100, bits);
      ASSERT_EQ(run(in, out, FormatConverter::Options(to, std::nullopt, std::nullopt, std::nullopt)).message(),
                "(success)");
      EXPECT_EQ(storedFormat(out).mBitsPerChannel, static_cast<uint32_t>(bits));
      const auto arrived = audiotest::samplesOf(*makeBuffer(out));
      ASSERT_EQ(arrived.size(), 2u);
      EXPECT_EQ(arrived[0].size(), frames);
      // Compared with the input as read back, not with the tone, because storing it at 16 or 24
      // bits has already rounded the samples.
      EXPECT_TRUE(arrived == audiotest::samplesOf(*makeBuffer(in)));
    }
  }
}

// PCM to PCM never needs the compressed-media module: with it hidden, the
// conversions still run and the samples still arrive exactly.
TEST_F(FormatConverterTest, PCMConversionsNeedNoMediaModule) {
  // The switch is global, so the destructor puts the module back however the test ends; otherwise
  // later tests that need it would fail.
  struct Hidden {
    Hidden() { audio::setMediaModuleHidden(true); }
    ~Hidden() { audio::setMediaModuleHidden(false); }
  } hidden;
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(4410), audiotest::ramp(4410, 7)}, 44100, 16);
  FormatConverter::Options resampled("aif", 22050.0, std::nullopt, 1u);
  EXPECT_EQ(run(path("in.wav"), path("out.aif"), resampled).message(), "(success)");
  EXPECT_EQ(storedFormat(path("out.aif")).mSampleRate, 22050);
  EXPECT_EQ(run(path("in.wav"), path("out.caf")).message(), "(success)");
  EXPECT_EQ(audiotest::samplesOf(*makeBuffer(path("out.caf"))),
            audiotest::samplesOf(*makeBuffer(path("in.wav"))));
  // A compressed output is the one road that needs the module.
  EXPECT_TRUE(run(path("in.wav"), path("out.m4a")).error);
}

TEST_F(FormatConverterTest, AFailedReadReportsOnceAndDeletesThePartialOutput) {
  audiotest::writeFile(path("in.wav"), {std::vector<float>(40000, 0.25f)}, 44100, 16);
  // The failure is tied to this path and has to be cleared below. Asking for 24 bits from a 16-bit
  // file calls for a real conversion in place of the byte copy, so the converter meets the failing
  // read.
  audio::ExtAudioFileInjectReadFailure(path("in.wav"), audio::kAudioFileInvalidFileError, 1);
  FormatConverter::Options options("wav", std::nullopt, 24u, std::nullopt);
  options.bitDepthRule = BitDepthRule::any;
  auto outcome = run(path("in.wav"), path("out.wav"), options);
  audio::ExtAudioFileInjectReadFailure(path("in.wav"), std::nullopt);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.message(), "Error reading from the input file.");
  EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
  // The failed road must have closed both its input and its output before it reported.
  EXPECT_EQ(audio::ExtAudioFileOpenHandleCount(), 0);
}

TEST_F(FormatConverterTest, CorruptInputIsRefusedWithoutOutput) {
  std::ofstream(path("broken.wav")) << "RIFF\x10\0\0\0WAVEfmt nonsense";
  // The known extension lets the input past the first check, so the refusal comes from trying to
  // open it, and that must happen before an output is created.
  EXPECT_EQ(run(path("broken.wav"), path("out.caf")).message(), "Unable to open the input file.");
  EXPECT_FALSE(std::filesystem::exists(path("out.caf")));
}

TEST_F(FormatConverterTest, WrongFormatForAPCMOutputNameIsRefused) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(100)});
  FormatConverter::Options options("m4a", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(run(path("in.wav"), path("out.wav"), options).message(),
            "Output file must be caf, wav or aif.");
}

TEST(FormatConverterPCMFormat, FollowsOptionsRuleAndFileType) {
  // The flags add up from Core Audio's values: 12 is signed integer (4) plus packed (8). In the
  // rows below, 8 lacks the signed flag, as 8-bit WAV samples are unsigned, and 14 adds big-endian
  // (2) for AIFF.
  const audio::AudioStreamBasicDescription stereo16{
      44100, audio::kAudioFormatLinearPCM, 12, 4, 1, 4, 2, 16, 0};
  const audio::AudioStreamBasicDescription mp3{
      44100, audio::kAudioFormatMPEGLayer3, 0, 0, 1152, 0, 2, 0, 0};
  struct Case {
    FormatConverter::Options options;
    BitDepthRule rule;
    audio::AudioFileTypeID type;
    audio::AudioStreamBasicDescription input;
    uint32_t bits, flags, bytesPerFrame;
  };
  using O = FormatConverter::Options;
  // Bytes per frame are the depth in bytes times the channels: 24 bits in stereo give 3 x 2 = 6,
  // and 16 bits in mono give 2. A request for 24 bits from 16-bit input yields 16 under
  // lessThanOrEqual and 24 under any. The mp3 input states no depth, and its rows get 16 even when
  // 24 is asked for.
  for (const auto& c : std::vector<Case>{
           {O(std::nullopt, std::nullopt, 24u, std::nullopt), BitDepthRule::lessThanOrEqual,
            audio::kAudioFileWAVEType, stereo16, 16, 12, 4},
           {O(std::nullopt, std::nullopt, 24u, std::nullopt), BitDepthRule::any,
            audio::kAudioFileWAVEType, stereo16, 24, 12, 6},
           {O(), BitDepthRule::lessThanOrEqual, audio::kAudioFileCAFType, mp3, 16, 12, 4},
           {O(std::nullopt, std::nullopt, 24u, std::nullopt), BitDepthRule::lessThanOrEqual,
            audio::kAudioFileCAFType, mp3, 16, 12, 4},
           {O(std::nullopt, std::nullopt, 8u, std::nullopt), BitDepthRule::any,
            audio::kAudioFileWAVEType, stereo16, 8, 8, 2},
           {O(std::nullopt, std::nullopt, 8u, std::nullopt), BitDepthRule::any,
            audio::kAudioFileAIFFType, stereo16, 8, 14, 2},
           {O(std::nullopt, std::nullopt, std::nullopt, 1u), BitDepthRule::lessThanOrEqual,
            audio::kAudioFileCAFType, stereo16, 16, 12, 2},
       }) {
    auto options = c.options;
    options.bitDepthRule = c.rule;
    auto result = FormatConverter::pcmFormat(options, c.type, c.input);
    EXPECT_EQ(result.mBitsPerChannel, c.bits);
    EXPECT_EQ(result.mFormatFlags, c.flags);
    EXPECT_EQ(result.mBytesPerFrame, c.bytesPerFrame);
    EXPECT_EQ(result.mBytesPerPacket, c.bytesPerFrame);
    EXPECT_EQ(result.mFramesPerPacket, 1u);
  }
}

TEST_F(FormatConverterTest, CompletionProxyDeletesOnlyOnError) {
  for (const auto& output : {path("out.wav"), "file://" + path("out.wav")}) {
    SCOPED_TRACE(output);
    std::ofstream(path("out.wav")) << "x";
    auto converter = FormatConverter::create(path("in.wav"), output);
    int calls = 0;
    // The success comes first and must leave the file although deletion is allowed, so that the
    // error call after it has something to remove. The handler runs in both cases, which makes two
    // calls.
    converter->completionProxy(std::nullopt, true, [&](auto&) { ++calls; });
    EXPECT_TRUE(std::filesystem::exists(path("out.wav")));
    converter->completionProxy(FormatConverter::createError("boom", 1), true,
                               [&](auto&) { ++calls; });
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
    EXPECT_EQ(calls, 2);
  }
}

TEST_F(FormatConverterTest, ContentsDecideForFilesWithoutAKnownExtension) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(10)});
  std::filesystem::copy(path("in.wav"), path("noext"));
  EXPECT_EQ(FormatConverter::isCompressed(path("noext"), false), false);
  EXPECT_EQ(FormatConverter::isPCM(path("noext")), true);
  // The answer has three states. An unknown extension on a file that is not there leaves nothing
  // to judge by and gives nullopt, while "MP3" is settled by the extension alone, in either case,
  // without any file.
  EXPECT_EQ(FormatConverter::isCompressed(path("missing.xyz"), false), std::nullopt);
  EXPECT_EQ(FormatConverter::isCompressed(path("missing.MP3"), false), true);
  EXPECT_EQ(run(path("noext"), path("out.caf")).message(), "(success)");
}

// A link at the output that leads nowhere is not replaced by the copy of a
// file already in the output's format, nor by an encoded file; the refusal
// names the output, and the link stays.
TEST_F(FormatConverterTest, ARefusalAtADanglingLinkNamesTheOutput) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(4410)}, 44100, 16);
  for (const char* name : {"out.wav", "out.m4a"}) {
    SCOPED_TRACE(name);
    // The folder "nowhere" is never made. An existence check that follows links reports such a
    // link as absent, so it alone would not notice that the output's name is taken.
    std::filesystem::create_symlink(path(std::string("nowhere/") + name), path(name));
    for (const auto& output : {path(name), "file://" + path(name)}) {
      auto outcome = run(path("in.wav"), output);
      ASSERT_TRUE(outcome.error);
      // The message must show the plain path in quotes for the URL form as well.
      EXPECT_NE(outcome.message().find("\"" + path(name) + "\""), std::string::npos)
          << outcome.message();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path(name)));
  }
}

}  // namespace
