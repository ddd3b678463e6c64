#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "AudioBufferTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Nodes/Playback/AppleSampler/AppleSampler.h"
#include "VoradEri/Nodes/Playback/AppleSampler/MIDISampler.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/coremidi/CoreMIDI.h"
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
  const std::string sf2 = bank("gm.sf2", "sfbk");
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
  // Only a .dls: that one.
  std::filesystem::remove(sf2);
  sampler.loadSoundFont("gm", 1, 0, *bundle);
  EXPECT_EQ(sampler.samplerUnit()->instrument().loaded()->paths[0], resources() + "/gm.dls");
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
  EXPECT_NEAR(peak(), 0.5f, 1e-3);
  sampler->stop(60, 0);
  EXPECT_EQ(peak(), 0.0f);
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
