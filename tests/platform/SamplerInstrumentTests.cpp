// The sampler's instrument loaders on what a hostile or broken file holds:
// preset numbers outside every range, presets declaring entities, broken
// banks, SoundFont banks loaded over and over, and one of megabytes.
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/units/PropertyList.h"
#include "platform/audio/units/SamplerInstrument.h"
#include "platform/audio/units/SoundBankModule.h"
#include "platform/audio/units/SoundBankSynth.h"
#include "platform/log/Log.h"
#include "tests/support/AllocatedBytes.h"
#include "tests/support/DLSWriter.h"
#include "tests/support/EntityPreset.h"
#include "tests/support/SoundFontWriter.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::audio;

constexpr double rate = 8000;

class SamplerInstrumentFiles : public ::testing::Test {
 protected:
  // A mono sine of `frames` frames at 400 Hz (20 frames a cycle).
  std::string sineFile(uint32_t frames) {
    const std::string path = folder_.string() + "/sine.wav";
    AudioSettings settings{{AVFormatIDKey, int64_t{0x6C70636D}},  // 'lpcm'
                           {AVSampleRateKey, rate},
                           {AVNumberOfChannelsKey, int64_t{1}},
                           {AVLinearPCMBitDepthKey, int64_t{16}},
                           {AVLinearPCMIsFloatKey, false}};
    auto file = AVAudioFile::forWriting(path, settings);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), frames);
    buffer->setFrameLength(frames);
    for (uint32_t i = 0; i < frames; ++i)
      buffer->floatChannelData()[0][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * i / 20));
    file->write(*buffer);
    return path;
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.string() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A preset of one zone on `sample`, its entries as given (property-list XML).
  std::string preset(const std::string& sample, const std::string& zoneEntries) {
    return write("zone.aupreset",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 "<key>file-references</key><dict><key>Sample:1</key><string>" + sample +
                     "</string></dict>"
                     "<key>Instrument</key><dict><key>Layers</key><array><dict>"
                     "<key>Zones</key><array><dict><key>waveform</key><integer>1</integer>" +
                     zoneEntries + "</dict></array></dict></array></dict></dict></plist>");
  }

  // Note 69 of a bank, a second of it at libfluidsynth's own rate (a change
  // of rate would silence what sounds), then silenced.
  static std::vector<float> bankNote(SamplerInstrument& instrument) {
    instrument.startNote(69, 127, 0);
    AudioChannels out(2, std::vector<float>(8000, 0.0f));
    instrument.render(out, 8000, bankRate, 0, 0, 0);
    instrument.reset();
    return out[0];
  }
  // Each of the broken `banks` refused as an instrument, and the bank at
  // `loaded` still playing its 500 Hz tone at `level` after each.
  void expectRefusedAndPlayingOn(SamplerInstrument& instrument, const std::string& loaded,
                                 const std::vector<std::pair<std::string, std::string>>& banks,
                                 const std::string& extension, float level);

  static constexpr double bankRate = 44100;
  testsupport::TemporaryFolder folder_{"sampler-instrument"};
};

float peakOf(const std::vector<float>& samples, size_t from) {
  float peak = 0;
  for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(samples[i]));
  return peak;
}

// Numbers beyond what a key, a sample number or a frame can be are clamped
// into range (not-a-number falls back), never converted as they are.
TEST_F(SamplerInstrumentFiles, PresetNumbersOutOfRangeAreClampedOrIgnored) {
  const std::string sample = sineFile(1000);
  struct Case {
    const char* entries;
    uint8_t rootKey, minKey, maxKey;
    bool loops;
    int64_t loopStart, loopEnd;
  };
  const Case cases[] = {
      {"<key>root key</key><real>nan</real><key>min key</key><real>-inf</real>"
       "<key>max key</key><real>1e300</real>",
       60, 0, 127, false, 0, 1000},
      {"<key>loop enabled</key><true/><key>loop start</key><real>100</real>"
       "<key>loop end</key><real>1e300</real>",
       60, 0, 127, true, 100, 1000},
      {"<key>loop enabled</key><true/><key>loop start</key><real>-1e300</real>"
       "<key>loop end</key><real>nan</real>",
       60, 0, 127, true, 0, 1000},
      {"<key>loop enabled</key><true/><key>loop start</key><integer>500</integer>"
       "<key>loop end</key><real>-1e300</real>",
       60, 0, 127, false, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    SamplerInstrument instrument;
    ASSERT_FALSE(instrument.loadInstrument(preset(sample, c.entries)));
    const auto zones = instrument.zones();
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].rootKey, c.rootKey);
    EXPECT_EQ(zones[0].minKey, c.minKey);
    EXPECT_EQ(zones[0].maxKey, c.maxKey);
    EXPECT_EQ(zones[0].loops, c.loops);
    EXPECT_EQ(zones[0].loopStart, c.loopStart);
    EXPECT_EQ(zones[0].loopEnd, c.loopEnd);
  }
  // A sample number no file reference has: no zone, so the file plays whole.
  SamplerInstrument instrument;
  ASSERT_FALSE(instrument.loadInstrument(
      write("far.aupreset",
            "<plist><dict><key>file-references</key><dict><key>Sample:1</key><string>" + sample +
                "</string></dict><key>Instrument</key><dict><key>Layers</key><array><dict>"
                "<key>Zones</key><array><dict><key>waveform</key><real>1e300</real></dict>"
                "</array></dict></array></dict></dict></plist>")));
  ASSERT_EQ(instrument.zones().size(), 1u);
  EXPECT_FALSE(instrument.zones()[0].loops);
}

// A key of a preset stacking tens of thousands of zones sounds only as many
// of them as a note may start (the last ones), and says so once: eight
// times one zone's level, where all 64 voices would be 64 times. Fewer
// layered zones all sound, each at its own level.
TEST_F(SamplerInstrumentFiles, ANoteOfAManyZonePresetIsBoundedByTheVoiceCapPerNote) {
  const std::string sample = sineFile(1000);
  platform::log::LogCapture capture;
  auto peakOfNote = [&](size_t zones) {
    // The zone the fixture writes, then `zones - 1` more on the same sample.
    std::string more;
    for (size_t i = 1; i < zones; ++i)
      more += "</dict><dict><key>waveform</key><integer>1</integer>";
    SamplerInstrument instrument;
    EXPECT_FALSE(instrument.loadInstrument(preset(sample, more)));
    EXPECT_EQ(instrument.zones().size(), zones);
    instrument.startNote(60, 127, 0);
    AudioChannels out(1, std::vector<float>(800, 0.0f));
    instrument.render(out, 800, rate, 0, 0, 0);
    instrument.stopNote(60, 0);
    instrument.startNote(60, 127, 0);  // logged once
    return peakOf(out[0], 0);
  };
  const float single = peakOfNote(1);
  EXPECT_NEAR(single, 0.125f, 0.01f);
  EXPECT_NEAR(peakOfNote(2), 2 * single, single * 0.04f);
  EXPECT_TRUE(capture.entries().empty());
  const auto cap = static_cast<float>(SamplerInstrument::maximumVoicesPerNote);
  EXPECT_NEAR(peakOfNote(30000), cap * single, cap * single * 0.02f);
  EXPECT_EQ(capture.messages(platform::log::Channel::unified),
            std::vector<std::string>{"Note 60 answers 30000 zones: only the last 8 sound"});
}

// The most libxml2 holds at once while one of these lives (its allocator
// counted, then given back).
class XMLAllocationPeak {
 public:
  XMLAllocationPeak() {
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    held_ = peak_ = 0;
    xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
  }
  ~XMLAllocationPeak() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
  int64_t bytes() const { return peak_; }

 private:
  static void count(int64_t bytes) { peak_ = std::max<int64_t>(peak_, held_ += bytes); }
  static int64_t sizeOf(void* p) { return p ? static_cast<int64_t>(malloc_usable_size(p)) : 0; }
  static void countedFree(void* p) {
    count(-sizeOf(p));
    free(p);
  }
  static void* countedMalloc(size_t size) {
    void* p = malloc(size);
    count(sizeOf(p));
    return p;
  }
  static void* countedRealloc(void* p, size_t size) {
    const int64_t before = sizeOf(p);
    void* q = realloc(p, size);
    if (q) count(sizeOf(q) - before);
    return q;
  }
  static char* countedStrdup(const char* text) {
    char* copy = strdup(text);
    count(sizeOf(copy));
    return copy;
  }
  static inline std::atomic<int64_t> held_{0}, peak_{0};
  xmlFreeFunc free_;
  xmlMallocFunc malloc_;
  xmlReallocFunc realloc_;
  xmlStrdupFunc strdup_;
};

// A preset declaring an entity and repeating it (80 KB that expanded to
// gigabytes) is refused, its expansion never made; so is every other
// declaration of the document's own. The platform's document type line
// alone is read, and a truncated text is refused after all of them.
TEST_F(SamplerInstrumentFiles, PresetsDeclaringEntitiesAreRefusedInBoundedMemory) {
  const std::string sample = sineFile(1000);
  SamplerInstrument instrument;
  ASSERT_FALSE(instrument.loadAudioFiles({sample}));
  {
    const std::string expanding = write("entities.aupreset", testsupport::entityPreset());
    XMLAllocationPeak peak;
    const auto error = instrument.loadInstrument(expanding);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAudioFileInvalidFileError);
    EXPECT_GT(peak.bytes(), 0);
    EXPECT_LT(peak.bytes(), 4 << 20);
  }
  EXPECT_EQ(instrument.loaded()->kind, "files");

  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string body =
      "<plist version=\"1.0\"><dict><key>file-references</key><dict>"
      "<key>Sample:1</key><string>" +
      sample + "</string></dict></dict></plist>";
  const std::string refused[] = {
      "<!DOCTYPE plist [<!ENTITY e \"x\">]>",
      "<!DOCTYPE plist [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]>",
      "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>",
      "<!DOCTYPE plist [<!ELEMENT plist ANY>]>",
      "<!DOCTYPE plist [<!ATTLIST plist version (1.0|2.0) \"1.0\">]>",
      "<!DOCTYPE plist [<!NOTATION n SYSTEM \"n\">]>",
      "<!DOCTYPE plist [<!-- a comment -->]>",
      "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\" [<!ENTITY e \"x\">]>",
      "<!DOCTYPE other PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
  };
  for (const std::string& type : refused) {
    SCOPED_TRACE(type);
    const auto error = instrument.loadInstrument(write("declares.aupreset", head + type + body));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAudioFileInvalidFileError);
  }
  const std::string plain = head +
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
                            body;
  ASSERT_FALSE(instrument.loadInstrument(write("plain.aupreset", plain)));
  EXPECT_EQ(instrument.loaded()->kind, "instrument");
  EXPECT_TRUE(instrument.loadInstrument(write("cut.aupreset", plain.substr(0, plain.size() - 20))));
}

// A loop whose end lies past the sample loops to the sample's end: a held
// note still sounds long after the sample alone would have ended.
TEST_F(SamplerInstrumentFiles, ALoopEndingPastTheSampleKeepsSounding) {
  SamplerInstrument instrument;
  ASSERT_FALSE(instrument.loadInstrument(preset(
      sineFile(1000), "<key>root key</key><integer>60</integer><key>loop enabled</key><true/>"
                      "<key>loop start</key><integer>100</integer>"
                      "<key>loop end</key><real>1e300</real>")));
  instrument.startNote(60, 127, 0);
  AudioChannels out(1, std::vector<float>(4000, 0.0f));
  instrument.render(out, 4000, rate, 0, 0, 0);
  // Four times the sample's length, and the last quarter still at the
  // sine's level (0.5 at full velocity, with the voice headroom of 1/4).
  EXPECT_NEAR(peakOf(out[0], 3000), 0.125f, 0.01f);
}

// The frequency of a tone from its rising zero crossings.
double frequencyOf(const std::vector<float>& samples, size_t from, double sampleRate) {
  std::vector<size_t> rising;
  for (size_t i = from + 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) rising.push_back(i);
  if (rising.size() < 2) return 0;
  return (rising.size() - 1) * sampleRate / static_cast<double>(rising.back() - rising.front());
}

// Broken SoundFonts (structure, sample headers, generator amounts that
// silence a zone, indices) are refused before libfluidsynth reads them, and
// the bank loaded before plays on: its own 500 Hz tone at its own level.
TEST_F(SamplerInstrumentFiles, BrokenSoundFontsAreRefusedAndTheBankPlaysOn) {
  SamplerInstrument instrument;
  const std::string loaded =
      write("good.sf2", testsupport::SoundFontWriter::build({{0, 0, {{0, 127, 69, 16, 8000}}}}));
  ASSERT_FALSE(instrument.loadSoundBank(loaded, 0, 121, 0));
  const std::vector<float> before = bankNote(instrument);
  const float level = peakOf(before, 4000);
  ASSERT_GT(level, 0.01f);
  ASSERT_NEAR(frequencyOf(before, 4000, bankRate), 500, 5);
  expectRefusedAndPlayingOn(instrument, loaded, testsupport::SoundFontWriter::brokenBanks(), ".sf2",
                            level);

  // A bank whose second program reaches no instrument: the first loads, the
  // second is refused and the first plays on.
  std::string twoPrograms = testsupport::SoundFontWriter::build(
      {{0, 0, {{0, 127, 69, 16, 8000}}}, {0, 1, {{0, 127, 69, 16, 8000}}}});
  twoPrograms[twoPrograms.find("pgen") + 8 + 4] = 42;  // the second zone's generator
  const std::string both = write("two.sf2", twoPrograms);
  ASSERT_FALSE(instrument.loadSoundBank(both, 0, 121, 0));
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again);  // first from the bank loaded, then from another
    if (again) {
      ASSERT_FALSE(instrument.loadSoundBank(loaded, 0, 121, 0));
    }
    const auto error = instrument.loadSoundBank(both, 1, 121, 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAudioFileInvalidFileError);
    EXPECT_EQ(instrument.loaded()->program, 0);
    EXPECT_NEAR(peakOf(bankNote(instrument), 4000), level, level * 0.05f);
  }
}

void SamplerInstrumentFiles::expectRefusedAndPlayingOn(
    SamplerInstrument& instrument, const std::string& loaded,
    const std::vector<std::pair<std::string, std::string>>& banks, const std::string& extension,
    float level) {
  for (const auto& [what, bytes] : banks) {
    SCOPED_TRACE(what);
    const auto error = instrument.loadInstrument(write("broken" + extension, bytes));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAudioFileInvalidFileError);
    EXPECT_EQ(instrument.loaded()->paths, std::vector<std::string>{loaded});
    const std::vector<float> after = bankNote(instrument);
    EXPECT_NEAR(peakOf(after, 4000), level, level * 0.05f);
    EXPECT_NEAR(frequencyOf(after, 4000, bankRate), 500, 5);
  }
}

// A DLS bank loads as an instrument and plays its region at its pitch;
// broken ones are refused and the bank plays on.
TEST_F(SamplerInstrumentFiles, DLSBanksLoadAndBrokenOnesAreRefused) {
  SamplerInstrument instrument;
  // Region: a 500 Hz sine at note 69, its unity note; a second instrument
  // (program 1) an octave up.
  const std::string loaded = write(
      "good.dls", testsupport::DLSWriter::build({{0, 0, false, 0, {{0, 127, 69, 16, 8000}}},
                                                 {0, 0, false, 1, {{0, 127, 57, 16, 8000}}}}));
  ASSERT_FALSE(instrument.loadInstrument(loaded));
  EXPECT_EQ(instrument.loaded()->kind, "instrument");
  const std::vector<float> first = bankNote(instrument);
  const float level = peakOf(first, 4000);
  EXPECT_GT(level, 0.01f);
  EXPECT_NEAR(frequencyOf(first, 4000, bankRate), 500, 5);
  ASSERT_FALSE(instrument.loadSoundBank(loaded, 1, 121, 0));
  EXPECT_NEAR(frequencyOf(bankNote(instrument), 4000, bankRate), 1000, 10);
  EXPECT_TRUE(instrument.loadSoundBank(loaded, 2, 121, 0));

  ASSERT_FALSE(instrument.loadSoundBank(loaded, 0, 121, 0));
  expectRefusedAndPlayingOn(instrument, loaded, testsupport::DLSWriter::brokenBanks(), ".dls",
                            level);
}

// Without the sound-bank module a bank is refused with an error that says
// why, the bank that plays plays on, and audio files still load as zones.
TEST_F(SamplerInstrumentFiles, WithoutTheSoundBankModuleBanksAreRefusedAndTheBankPlaysOn) {
  ASSERT_NE(soundBankLibrary(), nullptr) << soundBankModuleError();
  const std::string bytes = testsupport::SoundFontWriter::build({{0, 0, {{0, 127, 69, 16, 8000}}}});
  const std::string loaded = write("good.sf2", bytes);
  SamplerInstrument instrument;
  ASSERT_FALSE(instrument.loadSoundBank(loaded, 0, 121, 0));
  const float level = peakOf(bankNote(instrument), 4000);
  ASSERT_GT(level, 0.01f);

  struct Hidden {
    Hidden() { setSoundBankModuleHidden(true); }
    ~Hidden() { setSoundBankModuleHidden(false); }
  } hidden;
  for (const std::string& other : {write("other.sf2", bytes),
                                   write("other.dls", testsupport::DLSWriter::build(
                                                          {{0, 0, false, 0, {{0, 127, 69, 16, 8000}}}}))}) {
    SCOPED_TRACE(other);
    const auto error = instrument.loadInstrument(other);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAudioFileUnsupportedFileTypeError);
    EXPECT_NE(error->localizedDescription.find("SoundFont and DLS banks cannot be played"),
              std::string::npos)
        << error->localizedDescription;
    EXPECT_NE(error->localizedDescription.find("libvoraderi_fluidsynth.so"), std::string::npos);
  }
  EXPECT_EQ(instrument.loaded()->paths, std::vector<std::string>{loaded});
  const std::vector<float> after = bankNote(instrument);
  EXPECT_NEAR(peakOf(after, 4000), level, level * 0.05f);
  EXPECT_NEAR(frequencyOf(after, 4000, bankRate), 500, 5);

  ASSERT_FALSE(instrument.loadAudioFiles({sineFile(8000)}));
  EXPECT_EQ(instrument.loaded()->kind, "files");
}

// A bank whose sample data fills megabytes, which the reader takes in one
// block, plays the sample stored last as a small bank plays it: a program
// of a slow 8.8 MB sine, then one of a 500 Hz tone.
TEST_F(SamplerInstrumentFiles, ABankOfMegabytesPlaysTheSampleStoredLast) {
  SamplerInstrument instrument;
  const testsupport::SoundFontZone tone{0, 127, 69, 16, 8000};
  ASSERT_FALSE(instrument.loadSoundBank(
      write("small.sf2", testsupport::SoundFontWriter::build({{0, 0, {tone}}})), 0, 121, 0));
  const float level = peakOf(bankNote(instrument), 4000);
  ASSERT_GT(level, 0.01f);

  const std::string large = testsupport::SoundFontWriter::build(
      {{0, 0, {{0, 127, 69, 220000, 8000}}}, {0, 1, {tone}}});
  ASSERT_GT(large.size(), 8u << 20);
  ASSERT_FALSE(instrument.loadSoundBank(write("large.sf2", large), 1, 121, 0));
  const std::vector<float> note = bankNote(instrument);
  EXPECT_NEAR(frequencyOf(note, 4000, bankRate), 500, 5);
  EXPECT_NEAR(peakOf(note, 4000), level, level * 0.05f);
}

// Loading a SoundFont again and again keeps memory where it was: each bank
// is released whole when the next replaces it.
TEST_F(SamplerInstrumentFiles, SoundFontsLoadedOverAndOverDoNotGrowMemory) {
  const std::string bank =
      write("bank.sf2", testsupport::SoundFontWriter::build({{0, 0, {{0, 127, 69, 20, 8000}}}}));
  auto loadMany = [&](int times) {
    for (int i = 0; i < times; ++i) {
      SamplerInstrument instrument;
      ASSERT_FALSE(instrument.loadSoundBank(bank, 0, 121, 0));
      instrument.startNote(69, 127, 0);
      AudioChannels out(2, std::vector<float>(64, 0.0f));
      instrument.render(out, 64, rate, 0, 0, 0);
    }
  };
  loadMany(20);
  const size_t before = testsupport::allocatedBytes();
  loadMany(100);
  // A lost 2 KB per bank would be 200 KB here.
  EXPECT_LT(static_cast<double>(testsupport::allocatedBytes()), static_cast<double>(before) + 100e3);
}

// Whether `running`, which may open the FIFO at `path`, was still running
// after a generous limit; a call that waits is held for good, so the limit
// only ends the test. It is released (a writer that comes and goes lets a
// waiting open return) before the answer is given.
template <typename Result>
bool waitedOnFIFO(std::future<Result>& running, const std::string& path) {
  const bool waited = running.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
  while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return waited;
}

// A preset whose path names a FIFO nobody writes to is refused at once:
// opened by name, a reader would wait for a writer for ever. The sampler
// looks at the path before it reads the preset, but by the read the path
// may name a FIFO; the sampler refuses one that is there at its look as
// missing, and the instrument loaded before stays.
TEST_F(SamplerInstrumentFiles, APresetThatIsAFIFOIsRefusedWithoutWaiting) {
  SamplerInstrument instrument;
  ASSERT_FALSE(instrument.loadAudioFiles({sineFile(1000)}));
  const std::string path = folder_.string() + "/fifo.aupreset";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&] {
    EXPECT_FALSE(PropertyList::read(path));
    return instrument.loadInstrument(path);
  });
  ASSERT_FALSE(waitedOnFIFO(loading, path)) << "the preset's read waited on the FIFO";
  const auto error = loading.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kAudioFileFileNotFoundError);
  EXPECT_EQ(instrument.loaded()->kind, "files");
}

// A bank whose path comes to name a FIFO nobody writes to while it loads,
// at each step of the load: opened by name there, a reader would wait for
// a writer for ever. Replaced before the bank is opened, it is refused with
// an error that says so; after, the load reads the bank it opened, which
// plays. Each bank is another pitch than the one before, so that none
// plays what an earlier load read.
TEST_F(SamplerInstrumentFiles, ABankReplacedByAFIFOWhileItLoadsIsNeverWaitedFor) {
  struct HookGone {
    ~HookGone() { SoundBankSynth::setLoadStepHook(nullptr); }
  } hookGone;
  int loads = 0;
  for (const std::string extension : {".sf2", ".dls"}) {
    for (const std::string step : {"open", "check", "read"}) {
      SCOPED_TRACE(extension + ", replaced at " + step);
      // Unity notes an octave apart: note 69 sounds at 500 Hz, or 1000 Hz.
      const uint8_t root = loads++ % 2 == 0 ? 69 : 57;
      const double pitch = root == 69 ? 500 : 1000;
      const std::string path = write(
          step + extension,
          extension == ".sf2"
              ? testsupport::SoundFontWriter::build({{0, 0, {{0, 127, root, 16, 8000}}}})
              : testsupport::DLSWriter::build({{0, 0, false, 0, {{0, 127, root, 16, 8000}}}}));
      SoundBankSynth::setLoadStepHook([&](const std::string& reached) {
        if (reached != step) return;
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      });
      SamplerInstrument instrument;
      auto loading =
          std::async(std::launch::async, [&] { return instrument.loadSoundBank(path, 0, 121, 0); });
      const bool waited = waitedOnFIFO(loading, path);
      EXPECT_FALSE(waited) << "the load waited on the FIFO";
      const auto error = loading.get();
      SoundBankSynth::setLoadStepHook(nullptr);
      if (waited) continue;
      if (step == "open") {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, kAudioFileFileNotFoundError);
        EXPECT_EQ(error->localizedDescription, path + ": is not a regular file");
        EXPECT_FALSE(instrument.loaded());
      } else {
        ASSERT_FALSE(error) << error->localizedDescription;
        const std::vector<float> note = bankNote(instrument);
        EXPECT_GT(peakOf(note, 4000), 0.01f);
        EXPECT_NEAR(frequencyOf(note, 4000, bankRate), pitch, pitch / 100);
      }
    }
  }
}

// Samplers that load one bank share its samples, as libfluidsynth shares
// those of synths that read the same file: a second sampler of an 8.8 MB
// bank (a slow sine, and a 500 Hz tone as another program) takes far less
// than the samples again, and plays.
TEST_F(SamplerInstrumentFiles, SamplersOfOneBankShareItsSamples) {
  const std::string bank = testsupport::SoundFontWriter::build(
      {{0, 0, {{0, 127, 69, 220000, 8000}}}, {0, 1, {{0, 127, 69, 16, 8000}}}});
  const std::string path = write("large.sf2", bank);
  SamplerInstrument first, second;
  ASSERT_FALSE(first.loadSoundBank(path, 0, 121, 0));
  const size_t before = testsupport::allocatedBytes();
  ASSERT_FALSE(second.loadSoundBank(path, 1, 121, 0));
  EXPECT_LT(static_cast<double>(testsupport::allocatedBytes()),
            static_cast<double>(before) + 0.75 * static_cast<double>(bank.size()));
  EXPECT_NEAR(frequencyOf(bankNote(second), 4000, bankRate), 500, 5);
}

}  // namespace
