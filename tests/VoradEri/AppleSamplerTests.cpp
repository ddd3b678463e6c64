#include <gmock/gmock.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "AudioBufferTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/Nodes/Playback/AppleSampler/AppleSampler.h"
#include "VoradEri/Nodes/Playback/AppleSampler/MIDISampler.h"
#include "VoradEri/Nodes/Playback/AppleSampler/PresetBuilder.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/units/RecentRecord.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/AllocatedBytes.h"
#include "tests/support/DLSWriter.h"
#include "tests/support/OfflineRender.h"
#include "tests/support/SoundFontWriter.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using platform::audio::AudioError;
using platform::foundation::Bundle;
namespace cm = platform::coremidi;
namespace cmt = platform::coremidi::testing;

namespace {

// A bundle in a temporary folder with resources made on demand.
class SamplerWorld : public miditest::MIDIWorld {
 protected:
  void SetUp() override {
    MIDIWorld::SetUp();
    std::filesystem::create_directories(resources());
    Bundle::setMain(bundle);
    capture.clear();
  }
  void TearDown() override {
    Bundle::setMain(nullptr);
    MIDIWorld::TearDown();
  }
  std::string resources() const { return folder.string() + "/Contents/Resources"; }
  std::string wav(const std::string& name, size_t frames = 1000) {
    const std::string path = resources() + "/" + name + ".wav";
    audiotest::writeFile(path, {std::vector<float>(frames, 0.5f)}, 1000);
    return path;
  }
  std::string bank(const std::string& file, const std::string& form) {
    const std::string path = resources() + "/" + file;
    const std::string bytes = std::string("RIFF") + std::string(4, '\x10') + form + "data";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A SoundFont of looped sines (see SoundFontWriter).
  std::string soundFont(const std::string& file,
                        const std::vector<testsupport::SoundFontPreset>& presets) {
    const std::string path = resources() + "/" + file;
    std::ofstream(path, std::ios::binary) << testsupport::SoundFontWriter::build(presets);
    return path;
  }
  std::vector<std::string> log() { return miditest::logTexts(capture); }
  static int resets(const AppleSampler& sampler) { return sampler.internalAU()->resetCount(); }

  testsupport::TemporaryFolder folder{"sampler"};
  std::shared_ptr<Bundle> bundle = std::make_shared<Bundle>(folder.string(), std::nullopt);
  platform::log::LogCapture capture;
};

}  // namespace

TEST_F(SamplerWorld, PropertiesWriteThroughToTheUnit) {
  AppleSampler sampler;
  EXPECT_EQ(sampler.avAudioNode(), sampler.samplerUnit());
  EXPECT_TRUE(sampler.connections().empty());
  EXPECT_EQ(sampler.volume(), 1.0f);
  sampler.setVolume(0.5f);
  EXPECT_EQ(sampler.samplerUnit()->masterGain(), -45.0f);
  sampler.setAmplitude(3);
  EXPECT_EQ(sampler.samplerUnit()->masterGain(), 3.0f);
  EXPECT_EQ(sampler.volume(), 0.5f);
  sampler.setPan(-1);
  EXPECT_EQ(sampler.samplerUnit()->stereoPan(), -100.0f);
  sampler.setTuning(12);
  EXPECT_EQ(sampler.samplerUnit()->globalTuning(), 1200.0f);
  EXPECT_EQ(sampler.tuning(), 12.0f);
  EXPECT_TRUE(log().empty());
}

TEST_F(SamplerWorld, TheInitialiserLoadsAWavOfTheMainBundleOrSaysSo) {
  AppleSampler none;
  EXPECT_FALSE(none.samplerUnit()->instrument().loaded());
  EXPECT_TRUE(log().empty());
  AppleSampler missing("nothing");
  EXPECT_EQ(log(), (std::vector<std::string>{"WAV file not found.", "Could not load nothing"}));
  EXPECT_FALSE(missing.samplerUnit()->instrument().loaded());

  const std::string path = wav("piano");
  AppleSampler piano("piano");
  EXPECT_EQ(piano.samplerUnit()->instrument().loaded()->paths, std::vector<std::string>{path});
  EXPECT_EQ(resets(piano), 1);
  EXPECT_TRUE(piano.audioFiles().empty());
}

TEST_F(SamplerWorld, NamesResolveByAbsolutePathThenInTheBundle) {
  AppleSampler sampler;
  const std::string path = wav("drum");
  const std::string absolute = path.substr(0, path.size() - 4);
  EXPECT_EQ(sampler.resolveFileURL(absolute, "wav", *bundle), path);
  EXPECT_EQ(sampler.resolveFileURL("drum", "wav", *bundle), path);
  EXPECT_EQ(sampler.resolveFileURL(absolute, "aif", *bundle), std::nullopt);
  EXPECT_EQ(sampler.resolveFileURL("drum.wav", "wav", *bundle), std::nullopt);
  try {
    sampler.loadInstrument("nothing", "exs", *bundle);
    FAIL();
  } catch (const AudioError& error) {
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, 256);
  }
  EXPECT_EQ(log(), std::vector<std::string>{"File not found: nothing"});
  EXPECT_EQ(resets(sampler), 0);
}

TEST_F(SamplerWorld, AudioFileListsAreKeptEvenWhenTheyFailToLoad) {
  AppleSampler sampler;
  auto good = platform::audio::AVAudioFile::forReading(wav("a"));
  sampler.setAudioFiles({good});
  EXPECT_EQ(resets(sampler), 1);
  const std::string path = wav("b");
  auto doomed = platform::audio::AVAudioFile::forReading(path);
  std::filesystem::remove(path);
  sampler.setAudioFiles({good, doomed});
  EXPECT_EQ(sampler.audioFiles().size(), 2u);
  EXPECT_EQ(log(), std::vector<std::string>{"Could not load audio files"});
  EXPECT_EQ(resets(sampler), 1);
  // A wav loaded by name leaves the list as it was.
  sampler.loadWav("a", *bundle);
  EXPECT_EQ(sampler.audioFiles().size(), 2u);
}

TEST_F(SamplerWorld, SoundFontsTakeTheirBankNumbers) {
  AppleSampler sampler;
  const std::string sf2 = soundFont("gm.sf2", {{3, 5, {{}}}, {5, 5, {{}}}, {0, 5, {{}}},
                                               {128, 5, {{}}}});
  bank("gm.dls", "DLS ");
  struct Case {
    std::function<void()> load;
    uint8_t msb, lsb;
  };
  const std::vector<Case> cases{
      {[&] { sampler.loadSoundFont("gm", 5, 3, *bundle); }, 3, 0},
      {[&] { sampler.loadSoundFontBank("gm", 5, 5, *bundle); }, 121, 5},
      {[&] { sampler.loadSoundFontBank("gm", 5, 128, *bundle); }, 120, 0},
      {[&] { sampler.loadSoundFontBank("gm", 5, 200, *bundle); }, 120, 72},
      {[&] { sampler.loadMelodicSoundFont("gm", 5, *bundle); }, 121, 0},
      {[&] { sampler.loadPercussionSoundFont("gm", 5, *bundle); }, 120, 0},
  };
  for (const auto& c : cases) {
    c.load();
    const auto loaded = sampler.samplerUnit()->instrument().loaded();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->paths, std::vector<std::string>{sf2});
    EXPECT_EQ(loaded->program, 5);
    EXPECT_EQ(loaded->bankMSB, c.msb);
    EXPECT_EQ(loaded->bankLSB, c.lsb);
  }
  EXPECT_EQ(resets(sampler), 6);
  // Out of range numbers never reach the unit.
  EXPECT_THROW(sampler.loadSoundFont("gm", 300, 0, *bundle), AudioError);
  EXPECT_THROW(sampler.loadSoundFont("gm", 1, 256, *bundle), AudioError);
  EXPECT_THROW(sampler.loadSoundFontBank("gm", 1, -1, *bundle), AudioError);
  EXPECT_EQ(resets(sampler), 6);
  // Only a .dls: that one, a broken one: refused, and the SoundFont stays
  // loaded; a well-formed one loads.
  std::filesystem::remove(sf2);
  EXPECT_THROW(sampler.loadSoundFont("gm", 1, 0, *bundle), AudioError);
  EXPECT_EQ(sampler.samplerUnit()->instrument().loaded()->paths[0], sf2);
  EXPECT_EQ(resets(sampler), 6);
  std::ofstream(resources() + "/gm.dls", std::ios::binary)
      << testsupport::DLSWriter::build({{0, 0, false, 5, {{}}}});
  sampler.loadMelodicSoundFont("gm", 5, *bundle);
  EXPECT_EQ(sampler.samplerUnit()->instrument().loaded()->paths[0], resources() + "/gm.dls");
  EXPECT_EQ(resets(sampler), 7);
}

TEST_F(SamplerWorld, SoundFontFailuresAreLoggedAndThrown) {
  AppleSampler sampler;
  EXPECT_THROW(sampler.loadSoundFont("none", 1, 0, *bundle), AudioError);
  EXPECT_THROW(sampler.loadSoundFontBank("none", 1, 0, *bundle), AudioError);
  bank("bad.sf2", "WAVE");
  try {
    sampler.loadMelodicSoundFont("bad", 1, *bundle);
    FAIL();
  } catch (const AudioError& error) {
    EXPECT_EQ(error.code, platform::audio::kAudioFileInvalidFileError);
  }
  EXPECT_EQ(log(), (std::vector<std::string>{"SoundFont file not found: none",
                                             "Soundfont file not found: none",
                                             "Error loading SoundFont bad"}));
  EXPECT_EQ(resets(sampler), 0);
}

TEST_F(SamplerWorld, NotesSoundThroughTheEngine) {
  AudioEngine engine;
  auto sampler = std::make_shared<AppleSampler>("piano");
  ASSERT_FALSE(sampler->samplerUnit()->instrument().loaded());
  wav("piano", 4000);
  sampler->loadWav("piano", *bundle);
  engine.setOutput(sampler);
  ASSERT_TRUE(engine.startTest(1.0));
  auto peak = [&] {
    const auto buffer = engine.render(0.01);
    const auto samples = audiotest::samplesOf(*buffer)[0];
    float most = 0;
    for (float s : samples) most = std::max(most, std::fabs(s));
    return most;
  };
  EXPECT_EQ(peak(), 0.0f);
  sampler->play(60, 127, 0);
  // A full-velocity voice keeps 12 dB of headroom.
  EXPECT_NEAR(peak(), 0.125f, 1e-3);
  sampler->stop(60, 0);
  peak();  // the short release
  EXPECT_EQ(peak(), 0.0f);
  engine.stop();
}

// Reset through the node interface, as code that walks a graph of nodes
// does, the sampler ends its voices as its own reset does: a held note goes
// silent rather than sounding on with its note-off lost.
TEST_F(SamplerWorld, AResetThroughTheNodeInterfaceEndsItsVoices) {
  AudioEngine engine;
  auto sampler = std::make_shared<AppleSampler>();
  wav("piano", 4000);
  sampler->loadWav("piano", *bundle);
  engine.setOutput(sampler);
  ASSERT_TRUE(engine.startTest(1.0));
  auto peak = [&] {
    const auto samples = audiotest::samplesOf(*engine.render(0.01))[0];
    float most = 0;
    for (float s : samples) most = std::max(most, std::fabs(s));
    return most;
  };
  sampler->play(60, 127, 0);
  EXPECT_NEAR(peak(), 0.125f, 1e-3);
  Node& node = *sampler;
  node.reset();
  EXPECT_EQ(peak(), 0.0f);
  sampler->play(62, 127, 0);
  EXPECT_NEAR(peak(), 0.125f, 1e-3) << "it still plays after the reset";
  engine.stop();
}

// --- the MIDI sampler -------------------------------------------------------------

namespace {

class MIDISamplerWorld : public SamplerWorld {
 protected:
  void SetUp() override {
    SamplerWorld::SetUp();
    ASSERT_EQ(cm::MIDIClientCreateWithBlock("sender", &sender, nullptr), 0);
    ASSERT_EQ(cm::MIDIOutputPortCreate(sender, "out", &port), 0);
  }
  void send(MIDIEndpointRef destination, const std::vector<cm::Packet>& packets) {
    cm::PacketListBuffer list(packets);
    ASSERT_EQ(cm::MIDISend(port, destination, list.list()), 0);
    flush();
  }
  MIDIClientRef sender = 0;
  MIDIPortRef port = 0;
};

using Event = platform::audio::AUAudioUnit::ScheduledMIDIEvent;

}  // namespace

TEST_F(MIDISamplerWorld, EveryEventAtTheDestinationGoesToTheUnitAtOnce) {
  MIDISampler sampler("Sampler");
  send(sampler.midiIn(), {{5, {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}}, {6, {0xC0, 0x05}}});
  const auto immediate = platform::audio::AUEventSampleTimeImmediate;
  EXPECT_EQ(sampler.internalAU()->scheduledMIDIEvents(),
            (std::vector<Event>{{immediate, 0, {0x90, 0x3C, 0x64}},
                                {immediate, 0, {0x80, 0x3C, 0x00}},
                                {immediate, 0, {0xC0, 0x05}}}));
  EXPECT_EQ(immediate, static_cast<int64_t>(0xFFFFFFFF00000000ull));
}

TEST_F(MIDISamplerWorld, TheDestinationIsNamedPrivateAndDisposedOnce) {
  MIDISampler named("Sampler");
  MIDISampler unnamed;
  EXPECT_EQ(unnamed.name(), pointerAddressString(&unnamed));
  for (const MIDISampler* s : {&named, &unnamed}) {
    std::string name;
    int32_t hidden = 0;
    cm::MIDIObjectGetStringProperty(s->midiIn(), cm::kMIDIPropertyName, &name);
    cm::MIDIObjectGetIntegerProperty(s->midiIn(), cm::kMIDIPropertyPrivate, &hidden);
    EXPECT_EQ(name, s->name());
    EXPECT_EQ(hidden, 1);
  }
  cmt::clearCalls();
  named.destroyEndpoint();
  named.destroyEndpoint();
  EXPECT_EQ(named.midiIn(), 0u);
  EXPECT_EQ(cmt::callCount("MIDIEndpointDispose"), 1);
}

TEST_F(MIDISamplerWorld, DirectNotesAndControllers) {
  MIDISampler sampler("Sampler");
  sampler.handleNote(60, 1, 2);
  sampler.handleNote(61, 1, 2);
  sampler.handleNote(60, 0, 2);
  using Notes = std::vector<std::pair<uint8_t, uint8_t>>;
  EXPECT_EQ(sampler.samplerUnit()->instrument().activeNotes(), (Notes{{61, 2}}));
  sampler.handleController(7, 100, 3);
  EXPECT_EQ(sampler.samplerUnit()->controllers(),
            (std::vector<std::array<uint8_t, 3>>{{7, 100, 3}}));
}

TEST_F(MIDISamplerWorld, MIDIAfterTheSamplerWentAwayTouchesNothing) {
  MIDIEndpointRef destination = 0;
  {
    MIDISampler sampler("Sampler");
    destination = sampler.midiIn();
  }
  send(destination, {{0, {0x90, 0x3C, 0x64}}});  // no crash, nothing to see
  SUCCEED();
}

// --- what the sampler sounds like ---------------------------------------------------

namespace {

// A sampler as an engine's output, rendered offline at 44.1 kHz.
class SamplerSound : public MIDISamplerWorld {
 protected:
  void SetUp() override {
    MIDISamplerWorld::SetUp();
    saved = Settings::audioFormat();
    Settings::setAudioFormat(platform::audio::AVAudioFormat::standardFormat(44100, 2));
  }
  void TearDown() override {
    engine.stop();
    Settings::setAudioFormat(saved);
    MIDISamplerWorld::TearDown();
  }
  void attach(const std::shared_ptr<AppleSampler>& sampler) {
    engine.setOutput(sampler);
    ASSERT_TRUE(engine.startTest(10.0));
  }
  std::vector<float> render(double seconds) {
    return audiotest::samplesOf(*engine.render(seconds))[0];
  }
  // The frequency of what `seconds` of rendering hold after a settling time.
  double frequency(double seconds = 0.2) {
    render(0.05);
    const auto samples = render(seconds);
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
      crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / seconds;
  }
  static float peakOf(const std::vector<float>& samples) {
    float most = 0;
    for (float s : samples) most = std::max(most, std::fabs(s));
    return most;
  }
  // A file of a 440 Hz sine, with an instrument chunk rooted at `root` when given.
  std::string sineFile(const std::string& name, std::optional<int> root = std::nullopt) {
    const std::string path = resources() + "/" + name + ".wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    if (root) {
      SF_INSTRUMENT instrument{};
      instrument.basenote = *root;
      instrument.key_lo = 0;
      instrument.key_hi = 127;
      instrument.velocity_lo = 1;
      instrument.velocity_hi = 127;
      instrument.loop_count = 1;
      instrument.loops[0].mode = SF_LOOP_FORWARD;
      instrument.loops[0].start = 0;
      instrument.loops[0].end = 44100;
      instrument.loops[0].count = 0;
      sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof(instrument));
    }
    const auto sine = testsupport::sineWave(440, 44100, 0.5, 44100);
    sf_writef_float(file, sine.data(), static_cast<sf_count_t>(sine.size()));
    sf_close(file);
    return path;
  }

  Settings::Format saved;
  AudioEngine engine;
};

}  // namespace

// A SoundFont made here: zone keys 0-59 rooted at 69, keys 60-127 rooted at
// 57, both a 440 Hz sine. Each key sounds the pitch of its distance from its
// own zone's root; the percussion bank plays on any channel.
TEST_F(SamplerSound, SoundFontKeysSoundAtTheirZonesPitch) {
  soundFont("font.sf2", {{0, 0, {{0, 59, 69}, {60, 127, 57}}}, {128, 0, {{0, 127, 60}}}});
  auto sampler = std::make_shared<AppleSampler>();
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  struct Case {
    uint8_t key;
    double hertz;
  };
  for (const Case c : {Case{57, 220.0}, Case{69, 880.0}, Case{60, 523.25}, Case{45, 110.0}}) {
    SCOPED_TRACE(int(c.key));
    sampler->play(c.key, 127, 0);
    EXPECT_NEAR(frequency(), c.hertz, c.hertz * 0.02);
    sampler->stop(c.key, 0);
    render(1.0);
  }
  sampler->loadPercussionSoundFont("font", 0, *bundle);
  sampler->play(72, 127, 3);
  EXPECT_NEAR(frequency(), 880.0, 880.0 * 0.02);
}

// A note started before the first render of an engine at another rate than
// 44.1 kHz sounds from the start, at its pitch.
TEST_F(SamplerSound, SoundFontNotesStartedBeforeTheFirstRenderAtAnotherRateSound) {
  Settings::setAudioFormat(platform::audio::AVAudioFormat::standardFormat(48000, 2));
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<AppleSampler>();
  attach(sampler);
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  sampler->play(69, 127, 0);
  const auto start = render(0.1);
  EXPECT_GT(peakOf(start), 0.05f);
  EXPECT_NEAR(frequency(), 440.0, 440.0 * 0.02);
}

// Full-velocity notes at once stay below full scale.
TEST_F(SamplerSound, ChordsKeepHeadroom) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<AppleSampler>();
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  for (uint8_t key = 60; key < 68; ++key) sampler->play(key, 127, 0);
  const float font = peakOf(render(0.5));
  EXPECT_GT(font, 0.1f);
  EXPECT_LT(font, 1.0f);

  auto zones = std::make_shared<AppleSampler>();
  zones->loadAudioFile(platform::audio::AVAudioFile::forReading(sineFile("sine", 69)));
  attach(zones);
  for (uint8_t key = 69; key < 73; ++key) zones->play(key, 127, 0);
  const float sines = peakOf(render(0.5));
  EXPECT_GT(sines, 0.1f);
  EXPECT_LE(sines, 1.0f);
}

// Audio files sound at their instrument chunk's root key; without one the
// first is rooted at middle C.
TEST_F(SamplerSound, AudioFilesSoundAtTheirRootKeys) {
  auto sampler = std::make_shared<AppleSampler>();
  sampler->loadAudioFile(platform::audio::AVAudioFile::forReading(sineFile("chunk", 69)));
  attach(sampler);
  sampler->play(81, 127, 0);
  EXPECT_NEAR(frequency(), 880.0, 880.0 * 0.02);
  sampler->stop(81, 0);
  sampler->loadAudioFile(platform::audio::AVAudioFile::forReading(sineFile("plain")));
  sampler->play(72, 127, 0);
  EXPECT_NEAR(frequency(), 880.0, 880.0 * 0.02);
}

// A preset's zones: each key range plays its file at its root key.
TEST_F(SamplerSound, PresetsPlayTheirZones) {
  const std::string file = sineFile("preset-sine");
  const std::string preset = resources() + "/two.aupreset";
  PresetBuilder::createAUPreset({PresetBuilder::makeSampleDictionary(69, file, 0, 59),
                                 PresetBuilder::makeSampleDictionary(57, file, 60, 127)},
                                preset, "Two", 0.0, 0.1);
  auto sampler = std::make_shared<AppleSampler>();
  sampler->loadInstrument(preset);
  ASSERT_EQ(sampler->samplerUnit()->instrument().zones().size(), 2u);
  attach(sampler);
  sampler->play(57, 127, 0);
  EXPECT_NEAR(frequency(), 220.0, 220.0 * 0.02);
  sampler->stop(57, 0);
  sampler->play(69, 127, 0);
  EXPECT_NEAR(frequency(), 880.0, 880.0 * 0.02);
}

// Each layer of a preset the library writes plays at its full level, as the
// sample does loaded alone: two or four layers of one sample in phase are
// two or four times as loud as one.
TEST_F(SamplerSound, EveryLayerOfAPresetPlaysAtItsLevel) {
  const std::string file = sineFile("layer-sine");
  auto peakOfLayers = [&](size_t layers) {
    SCOPED_TRACE(layers);
    const std::string preset = resources() + "/layers" + std::to_string(layers) + ".aupreset";
    PresetBuilder::createAUPreset(
        std::vector<SampleDictionary>(layers, PresetBuilder::makeSampleDictionary(69, file, 0, 127)),
        preset, "Layers", 0.0, 0.1);
    auto sampler = std::make_shared<AppleSampler>();
    sampler->loadInstrument(preset);
    EXPECT_EQ(sampler->samplerUnit()->instrument().zones().size(), layers);
    attach(sampler);
    sampler->play(69, 127, 0);
    return peakOf(render(0.2));
  };
  auto alone = std::make_shared<AppleSampler>();
  alone->loadAudioFile(platform::audio::AVAudioFile::forReading(sineFile("alone", 69)));
  attach(alone);
  alone->play(69, 127, 0);
  const float sample = peakOf(render(0.2));
  ASSERT_GT(sample, 0.05f);
  for (const size_t layers : {1, 2, 4})
    EXPECT_NEAR(peakOfLayers(layers), static_cast<float>(layers) * sample, 0.02f * layers * sample);
}

// What cannot be read as an instrument is refused, and the instrument stays.
TEST_F(SamplerSound, UnreadableInstrumentsAreRefused) {
  auto sampler = std::make_shared<AppleSampler>();
  const std::string good = sineFile("good");
  sampler->loadAudioFile(platform::audio::AVAudioFile::forReading(good));
  const auto before = sampler->samplerUnit()->instrument().loaded();
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = resources() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  for (const std::string& path :
       {write("text.exs", "not an instrument"), write("bank.dls", "RIFF\x10\0\0\0DLS data"),
        write("broken.aupreset", "<plist><dict><key>x</key>"),
        write("wrong.aupreset", "<plist><array><string>x</string></array></plist>"),
        write("sound.txt", "hello"), write("fake.sf2", "RIFF\x10\0\0\0sfbkdata")}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(sampler->loadInstrument(path), AudioError);
    EXPECT_EQ(sampler->samplerUnit()->instrument().loaded(), before);
  }
  EXPECT_EQ(resets(*sampler), 1);
  EXPECT_THROW(sampler->loadAudioFile(nullptr), AudioError);
  EXPECT_THROW(sampler->loadAudioFiles({platform::audio::AVAudioFile::forReading(good), nullptr}),
               AudioError);
  EXPECT_EQ(sampler->audioFiles().size(), 1u);
}

// MIDI at the destination plays once; reset silences, and nothing played
// before comes back.
TEST_F(SamplerSound, MIDIPlaysOnceAndResetSilences) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  for (int i = 0; i < 300; ++i) send(sampler->midiIn(), {{0, {0xB0, 7, 100}}});
  send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
  EXPECT_GT(peakOf(render(0.1)), 0.05f);
  sampler->reset();
  EXPECT_EQ(peakOf(render(0.1)), 0.0f);
  EXPECT_EQ(peakOf(render(0.1)), 0.0f);
  EXPECT_LE(sampler->internalAU()->scheduledMIDIEvents().size(),
            platform::audio::recentRecordLimit);
}

// An event through the unit's MIDI block sounds from the next slice on when
// stamped with a sample time already past (0, long after frame 0), the
// current one, or the immediate constant.
TEST_F(SamplerSound, MIDIEventsAtPastOrCurrentTimesPlayAtOnce) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<AppleSampler>();
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  render(0.1);
  auto block = sampler->internalAU()->scheduleMIDIEventBlock();
  const auto immediate = platform::audio::AUEventSampleTimeImmediate;
  const uint8_t on[] = {0x90, 69, 127}, off[] = {0x80, 69, 0};
  const int64_t now = sampler->samplerUnit()->lastRenderTime()->sampleTime();
  ASSERT_GT(now, 0);
  for (const int64_t time : {int64_t{0}, now, immediate}) {
    SCOPED_TRACE(time);
    block(time, 0, 3, on);
    EXPECT_GT(peakOf(render(0.05)), 0.05f);
    block(immediate, 0, 3, off);
    render(1.0);
    EXPECT_EQ(peakOf(render(0.05)), 0.0f);
  }
}

// The unit's settings stay in its ranges (gain -90...+12 dB, pan -100...100,
// tuning -2400...2400 cents): a value beyond is clamped, one that is not a
// number or infinite is refused and logged. Nothing rendered is then NaN.
TEST_F(SamplerSound, SettingsAreClampedAndNonFiniteOnesRefused) {
  auto sampler = std::make_shared<AppleSampler>();
  sampler->loadAudioFile(platform::audio::AVAudioFile::forReading(sineFile("sine", 69)));
  attach(sampler);
  sampler->play(69, 127, 0);
  render(0.05);
  struct Heard {
    float left = 0, right = 0;
    size_t notFinite = 0;
  };
  auto listen = [&] {
    Heard heard;
    const auto channels = audiotest::samplesOf(*engine.render(0.1));
    for (size_t c = 0; c < 2; ++c) {
      for (float x : channels[c]) {
        if (!std::isfinite(x)) ++heard.notFinite;
        else (c == 0 ? heard.left : heard.right) = std::max(c == 0 ? heard.left : heard.right,
                                                            std::fabs(x));
      }
    }
    return heard;
  };
  const Heard plain = listen();
  ASSERT_GT(plain.left, 0.01f);
  const auto unit = sampler->samplerUnit();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  sampler->setVolume(1.5f);  // 45 dB asked
  EXPECT_EQ(unit->masterGain(), 12.0f);
  EXPECT_NEAR(listen().left / plain.left, std::pow(10.0f, 12.0f / 20), 0.2);
  capture.clear();
  for (const float bad : {nan, inf, -inf}) {
    sampler->setAmplitude(bad);
    sampler->setPan(bad);
    sampler->setTuning(bad);
  }
  const auto refusals = capture.entries();
  EXPECT_EQ(refusals.size(), 9u);
  for (const auto& entry : refusals) EXPECT_NE(entry.message.find("refused"), std::string::npos);
  EXPECT_EQ(unit->masterGain(), 12.0f);
  EXPECT_EQ(unit->stereoPan(), 0.0f);
  EXPECT_EQ(unit->globalTuning(), 0.0f);
  const Heard kept = listen();
  EXPECT_EQ(kept.notFinite, 0u);
  EXPECT_NEAR(kept.left / plain.left, std::pow(10.0f, 12.0f / 20), 0.2);

  sampler->setAmplitude(0);
  sampler->setPan(-5);  // -500 asked
  EXPECT_EQ(unit->stereoPan(), -100.0f);
  const Heard left = listen();
  EXPECT_GT(left.left, 0.01f);
  EXPECT_EQ(left.right, 0.0f);
  sampler->setPan(0);
  sampler->setTuning(100);  // 10000 cents asked
  EXPECT_EQ(unit->globalTuning(), 2400.0f);
  EXPECT_NEAR(frequency(), 1760.0, 1760.0 * 0.02);
}

// MIDI that reaches a sampler whose engine is stopped is dropped and
// counted, but for what ends notes: a chord played meanwhile does not burst
// out at the start, and notes by the hundred thousand take no memory (the
// note-offs of one key wait as one, the later replacing the earlier).
TEST_F(SamplerSound, MIDIToAStoppedSamplerIsDropped) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  engine.stop();
  send(sampler->midiIn(), {{0, {0x90, 60, 127, 0x90, 64, 127, 0x90, 67, 127}}});
  const auto unit = sampler->internalAU();
  EXPECT_EQ(unit->droppedMIDIEventCount(), 3u);
  auto block = unit->scheduleMIDIEventBlock();
  for (int i = 0; i < 100'000; ++i) {
    const uint8_t pair[2][3] = {{0x90, 60, 100}, {0x80, 60, 0}};
    block(platform::audio::AUEventSampleTimeImmediate, 0, 3, pair[i & 1]);
  }
  EXPECT_EQ(unit->droppedMIDIEventCount(), 3u + 50'000u + (50'000u - 1));
  const auto kept = unit->takeMIDIEvents();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].bytes, (std::vector<uint8_t>{0x80, 60, 0}));
  ASSERT_TRUE(engine.startTest(1.0));
  EXPECT_EQ(peakOf(render(0.2)), 0.0f);
  send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
  EXPECT_GT(peakOf(render(0.1)), 0.05f);
}

// Notes by the hundred thousand sent through CoreMIDI to a sampler whose
// engine is stopped cost what the MIDI thread's bounded queue holds, not
// what was sent: the sender is paced by the thread, nothing is refused or
// lost on the way, and every event reaches the unit (which counts what it
// drops).
TEST_F(SamplerSound, MIDIToAStoppedSamplerIsPacedNotPiledUp) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  engine.stop();
  cm::PacketListBuffer pair({{0, {0x90, 60, 100, 0x80, 60, 0}}});
  constexpr uint64_t pairs = 100'000;
  const size_t before = testsupport::allocatedBytes();
  uint64_t refused = 0;
  for (uint64_t i = 0; i < pairs; ++i)
    refused += cm::MIDISend(port, sampler->midiIn(), pair.list()) != 0;
  const double grownMiB = (static_cast<double>(testsupport::allocatedBytes()) - before) / (1 << 20);
  flush();
  EXPECT_EQ(refused, 0u);
  EXPECT_LT(grownMiB, 3.0);
  EXPECT_EQ(sampler->internalAU()->droppedMIDIEventCount(), 2 * pairs - 1)
      << "all but one note-off of the key";
}

// AudioUnitReset on the sampler's own unit, as code that holds only the
// unit calls it, ends its voices as the node's reset does: a held note goes
// silent at once, and stays silent after a restart when the reset came while
// the engine was stopped and dropped the note-off waiting for the next pass.
// A note played after the reset sounds.
TEST_F(SamplerSound, AudioUnitResetOnTheUnitEndsItsVoices) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  platform::audio::AudioUnit& unit = *sampler->samplerUnit()->audioUnit();
  auto rms = [&](double seconds) {
    const auto samples = render(seconds);
    double sum = 0;
    for (float x : samples) sum += double{x} * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
  };
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "reset while stopped" : "reset while rendering");
    send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
    render(0.2);
    ASSERT_GT(rms(0.1), 0.01);
    if (stopped) {
      engine.stop();
      send(sampler->midiIn(), {{0, {0x80, 69, 0}}});  // waits for the next pass
    }
    EXPECT_EQ(platform::audio::AudioUnitReset(unit, platform::audio::kAudioUnitScope_Global, 0), 0);
    if (stopped) engine.start();
    EXPECT_LT(rms(0.1), 1e-4) << "right after the reset";
    render(2.0);
    EXPECT_LT(rms(1.0), 1e-4) << "seconds later";
    send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
    render(0.2);
    EXPECT_GT(rms(0.1), 0.01) << "a note after the reset";
    send(sampler->midiIn(), {{0, {0x80, 69, 0}}});
    render(1.0);
  }
}

// A key released, the sustain pedal lifted or all notes ended while the
// engine is paused reaches the sampler as it starts again, or as a test
// start resets it: the note ends instead of sounding on. A note played
// meanwhile is still dropped.
TEST_F(SamplerSound, ReleasesSentWhileTheEngineIsPausedEndTheirNotes) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  struct Case {
    const char* what;
    std::vector<uint8_t> held;     // after the key goes down, while rendering
    std::vector<uint8_t> release;  // while paused
    bool sentBeforeThePause = false;  // and not yet played when it comes
  };
  const Case cases[] = {
      {"note-off", {}, {0x80, 69, 0}},
      {"note-on at velocity 0", {}, {0x90, 69, 0}},
      {"sustain pedal up", {0xB0, 64, 127, 0x80, 69, 0}, {0xB0, 64, 0}},
      {"all notes off", {}, {0xB0, 123, 0}},
      {"note-off waiting at the pause", {}, {0x80, 69, 0}, true},
  };
  for (const bool reset : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reset ? ", started for a test" : ", started"));
      std::vector<uint8_t> play = {0x90, 69, 127};
      play.insert(play.end(), c.held.begin(), c.held.end());
      send(sampler->midiIn(), {{0, play}});
      render(0.2);
      ASSERT_GT(peakOf(render(0.1)), 0.05f);
      if (c.sentBeforeThePause) send(sampler->midiIn(), {{0, c.release}});
      engine.pause();
      std::vector<cm::Packet> whilePaused = {{0, {0x90, 72, 127}}};
      if (!c.sentBeforeThePause) whilePaused.insert(whilePaused.begin(), cm::Packet{0, c.release});
      send(sampler->midiIn(), whilePaused);
      if (reset) {
        ASSERT_TRUE(engine.startTest(10.0));
      } else {
        engine.start();
      }
      render(1.0);  // the release stage
      EXPECT_EQ(peakOf(render(0.1)), 0.0f);
    }
  }
}

// Releases kept while the engine is stopped are one per channel and key: a
// key released thousands of times meanwhile replaces its own release and
// never pushes out another's, whether the releases come through the unit's
// MIDI block or through the sampler's CoreMIDI destination. The held note
// ends at the restart.
TEST_F(SamplerSound, ManyReleasesOfOneKeyWhileStoppedKeepAnotherKeysRelease) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  attach(sampler);
  const auto unit = sampler->internalAU();
  auto block = unit->scheduleMIDIEventBlock();
  auto rms = [&](double seconds) {
    const auto samples = render(seconds);
    double sum = 0;
    for (float x : samples) sum += double{x} * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
  };
  const uint8_t otherOff[] = {0x80, 60, 0};
  for (const bool throughCoreMIDI : {false, true}) {
    for (const int releases : {2047, 2048, 5000}) {
      SCOPED_TRACE(std::to_string(releases) + " releases of another key through " +
                   (throughCoreMIDI ? "CoreMIDI" : "the MIDI block"));
      send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
      render(0.2);
      ASSERT_GT(rms(0.1), 0.01);
      engine.stop();
      send(sampler->midiIn(), {{0, {0x80, 69, 0}}});
      if (throughCoreMIDI) {
        const cm::PacketListBuffer off({{0, {0x80, 60, 0}}});
        for (int i = 0; i < releases; ++i)
          ASSERT_EQ(cm::MIDISend(port, sampler->midiIn(), off.list()), 0);
        flush();
      } else {
        for (int i = 0; i < releases; ++i)
          block(platform::audio::AUEventSampleTimeImmediate, 0, 3, otherOff);
      }
      engine.start();
      render(1.0);  // the release stage
      EXPECT_LT(rms(0.2), 1e-4);
    }
  }
  // More releases than the list holds, all distinct: the pedal lifted on
  // every channel, then every key of every channel, the held one's last. All
  // reach the voices at the restart.
  send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
  render(0.2);
  ASSERT_GT(rms(0.1), 0.01);
  engine.stop();
  const auto schedule = [&](uint8_t status, uint8_t data1) {
    const uint8_t bytes[] = {status, data1, 0};
    block(platform::audio::AUEventSampleTimeImmediate, 0, 3, bytes);
  };
  for (uint8_t channel = 0; channel < 16; ++channel) schedule(0xB0 | channel, 64);
  for (uint8_t channel = 0; channel < 16; ++channel)
    for (uint8_t key = 0; key < 128; ++key)
      if (channel != 0 || key != 69) schedule(0x80 | channel, key);
  schedule(0x80, 69);
  engine.start();
  render(1.0);
  EXPECT_LT(rms(0.2), 1e-4) << "after every key was released";
}

namespace {

// An engine playing a sampler to its device, and the peak of the latest
// slice heard at its main mixer (kept by a tap, shared with the tap's queue).
class LiveSampler {
 public:
  explicit LiveSampler(const std::shared_ptr<AppleSampler>& sampler) {
    engine.setOutput(sampler);
    mixer_ = engine.mainMixerNode()->avAudioNode();
    EXPECT_FALSE(mixer_->installTapOnBus(0, 512, nullptr, [latest = latest_](auto buffer, auto) {
      float most = 0;
      for (uint32_t c = 0; c < buffer->format()->channelCount(); ++c)
        for (uint32_t i = 0; i < buffer->frameLength(); ++i)
          most = std::max(most, std::fabs(buffer->floatChannelData()[c][i]));
      latest->store(most);
    }));
    engine.start();
  }
  ~LiveSampler() {
    engine.stop();
    mixer_->removeTapOnBus(0);
  }
  // Whether a slice louder than `level` (or silent, for 0) is heard in time.
  bool hears(float level) {
    return platform::dispatch::runMainUntil(
        [&] { return level > 0 ? *latest_ > level : *latest_ == 0.0f; }, 30.0);
  }

  AudioEngine engine;

 private:
  std::shared_ptr<std::atomic<float>> latest_ = std::make_shared<std::atomic<float>>(-1.0f);
  std::shared_ptr<platform::audio::AVAudioNode> mixer_;
};

}  // namespace

// The same on an engine that plays to its device: a key released while it
// is paused (as a device change stops and restarts it) falls silent once it
// plays again.
TEST_F(SamplerSound, AKeyReleasedWhileALiveEngineIsPausedEnds) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  LiveSampler live(sampler);
  send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
  EXPECT_TRUE(live.hears(0.05f));
  live.engine.pause();
  send(sampler->midiIn(), {{0, {0x80, 69, 0}}});
  live.engine.start();
  EXPECT_TRUE(live.hears(0));
}

// The same reset from another thread while an engine plays to its device:
// the voice ends on the render thread's next slices, and the sampler plays
// on after it.
TEST_F(SamplerSound, AudioUnitResetSilencesALiveEngine) {
  soundFont("font.sf2", {{0, 0, {{0, 127, 69}}}});
  auto sampler = std::make_shared<MIDISampler>("Sampler");
  sampler->loadMelodicSoundFont("font", 0, *bundle);
  LiveSampler live(sampler);
  for (int round = 0; round < 2; ++round) {
    send(sampler->midiIn(), {{0, {0x90, 69, 127}}});
    EXPECT_TRUE(live.hears(0.05f));
    platform::audio::AudioUnitReset(*sampler->samplerUnit()->audioUnit(),
                                    platform::audio::kAudioUnitScope_Global, 0);
    EXPECT_TRUE(live.hears(0));
  }
}

TEST_F(MIDISamplerWorld, EnablingMIDIAgainReplacesTheDestination) {
  MIDISampler sampler("Sampler");
  const MIDIEndpointRef first = sampler.midiIn();
  cmt::clearCalls();
  sampler.enableMIDI(MIDI::sharedInstance()->client(), "Again");
  EXPECT_EQ(cmt::callCount("MIDIEndpointDispose"), 1);
  EXPECT_NE(sampler.midiIn(), first);
  std::string name;
  cm::MIDIObjectGetStringProperty(sampler.midiIn(), cm::kMIDIPropertyName, &name);
  EXPECT_EQ(name, "Again");
}

// A SysEx spread over packets at one destination is gathered there alone:
// another destination's note in between neither ends it nor joins it.
TEST_F(MIDISamplerWorld, SysExIsGatheredPerDestination) {
  MIDISampler a("A");
  MIDISampler b("B");
  send(a.midiIn(), {{0, {0xF0, 0x01, 0x02}}});
  send(b.midiIn(), {{0, {0x90, 0x3C, 0x64}}});
  send(a.midiIn(), {{0, {0x03, 0xF7}}});
  const auto immediate = platform::audio::AUEventSampleTimeImmediate;
  EXPECT_EQ(a.internalAU()->scheduledMIDIEvents(),
            (std::vector<Event>{{immediate, 0, {0xF0, 0x01, 0x02, 0x03, 0xF7}}}));
  EXPECT_EQ(b.internalAU()->scheduledMIDIEvents(),
            (std::vector<Event>{{immediate, 0, {0x90, 0x3C, 0x64}}}));
}
