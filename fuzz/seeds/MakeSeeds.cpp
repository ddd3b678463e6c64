// Writes the seed corpora of the fuzz targets with the project's own writers:
//   fuzz-make-seeds <fuzz folder>/corpus
// Each seed is a small valid input of its target (a few KB at most); run it
// again when a writer's output changes and check the result in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "VoradEri/MIDI/EndpointInfo.h"
#include "VoradEri/Nodes/Playback/AppleSampler/PresetBuilder.h"
#include "application/KeyCommandData.h"
#include "application/Language.h"
#include "application/MuteSoloScript.h"
#include "platform/audio/files/AACFileEncoder.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"
#include "platform/coremidi/UniversalPackets.h"
#include "platform/foundation/UserDefaultsFile.h"

#include "fuzz/SamplerSample.h"
#include "tests/support/DLSWriter.h"
#include "tests/support/EntityPreset.h"
#include "tests/support/SoundFontWriter.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path corpus;

void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(corpus / target);
  std::ofstream(corpus / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void put(const std::string& target, const std::string& name, const std::string& text) {
  put(target, name, Bytes(text.begin(), text.end()));
}
Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Standard MIDI Files written by the music-sequence stand-in.
void midiFiles() {
  using namespace platform::audio;
  for (int kind = 0; kind < 3; ++kind) {
    MusicSequence sequence{};
    NewMusicSequence(&sequence);
    MusicTrack tempo{};
    MusicSequenceGetTempoTrack(sequence, &tempo);
    MusicTrackNewExtendedTempoEvent(tempo, 0, 120);
    if (kind == 2) MusicTrackNewExtendedTempoEvent(tempo, 4, 90);
    for (int t = 0; t < (kind == 0 ? 1 : 2); ++t) {
      MusicTrack track{};
      MusicSequenceNewTrack(sequence, &track);
      MusicTrackNewMetaEvent(track, 0, {0x03, {'P', 'i', 'a', 'n', 'o'}});
      for (int n = 0; n < 8; ++n)
        MusicTrackNewMIDINoteEvent(track, n * 0.5,
                                   {static_cast<uint8_t>(t), static_cast<uint8_t>(60 + n), 100, 0, 0.5f});
      MusicTrackNewMIDIChannelEvent(track, 1, {static_cast<uint8_t>(0xB0 | t), 7, 90, 0});
      MusicTrackNewMIDIChannelEvent(track, 2, {static_cast<uint8_t>(0xE0 | t), 0, 64, 0});
      if (kind == 2) MusicTrackNewMIDIRawDataEvent(track, 3, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    }
    Bytes data;
    MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, kind == 1 ? 96 : 480, &data);
    DisposeMusicSequence(sequence);
    put("MIDIFileReader", "sequence-" + std::to_string(kind) + ".mid", data);
    put("MusicSequenceFile", "sequence-" + std::to_string(kind) + ".mid", data);
  }
}

// Packet lists in the target's framing: [length][bytes] per packet.
void packetLists() {
  const std::vector<std::vector<Bytes>> lists = {
      {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}, {0xB0, 0x07, 0x64}},
      {{0xF8}, {0xFA}, {0xF8}, {0xFC}, {0xF2, 0x10, 0x00}},
      {{0xF0, 0x43, 0x12}, {0x00, 0x01}, {0x00, 0x01, 0xF7, 0x90, 0x3C, 0x40}},
      {{0xC0, 0x05, 0xD0, 0x40, 0xE0, 0x00, 0x40, 0xA0, 0x3C, 0x10}},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF1, 0x23, 0xF3, 0x04, 0xF6}},
  };
  // The same messages as Universal MIDI Packets, converted by the platform.
  int i = 0;
  for (const auto& list : lists) {
    Bytes packetForm, eventForm{0};
    platform::coremidi::ByteStreamConverter converter;
    for (const auto& packet : list) {
      packetForm.push_back(static_cast<uint8_t>(packet.size()));
      packetForm.insert(packetForm.end(), packet.begin(), packet.end());
      auto words = converter.convert(packet.data(), packet.size());
      eventForm.push_back(static_cast<uint8_t>(words.size()));
      for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) eventForm.push_back(static_cast<uint8_t>(w >> shift));
    }
    put("MIDIPacketList", "list-" + std::to_string(i) + ".bin", packetForm);
    put("MIDIEventList", "list-" + std::to_string(i) + ".bin", eventForm);
    ++i;
  }
  // MIDI 2.0 channel voice messages (two words each): note on, control change.
  Bytes midi2{1, 4, 0x40, 0x90, 0x3C, 0x00, 0x80, 0x00, 0x00, 0x00,
              0x40, 0xB0, 0x07, 0x00, 0x80, 0x00, 0x00, 0x00};
  put("MIDIEventList", "midi2.bin", midi2);
}

void keyCommands() {
  using Brindlemoor::KeyCommandData;
  const KeyCommandData commands[] = {
      KeyCommandData::empty(),
      KeyCommandData(false, true, true, false, false, false, 4352, "g", 5),
      KeyCommandData(true, false, false, true, true, false, 2560, std::nullopt, 122),
      KeyCommandData(false, false, true, false, false, true, 1280, "\xC3\x9F/", 27),
  };
  int i = 0;
  for (const auto& command : commands)
    put("KeyCommandData", "command-" + std::to_string(i++) + ".json", command.encodeJSON());
}

void versionDocuments() {
  put("VersionCheck", "latest.json",
      nlohmann::json{{"version", "1.6"}, {"releaseNotes", "Fixes.\nFaster fades."}}.dump());
  put("VersionCheck", "extra-member.json",
      nlohmann::json{{"version", "2.0.1"}, {"releaseNotes", ""}, {"url", "x"}}.dump());
  // Versions with a suffix: the check says they cannot be read.
  put("VersionCheck", "suffix-beta.json",
      nlohmann::json{{"version", "1.7b1"}, {"releaseNotes", ""}}.dump());
  put("VersionCheck", "suffix-rc.json",
      nlohmann::json{{"version", "2.0-rc1"}, {"releaseNotes", ""}}.dump());
}

void settingsFiles() {
  using namespace platform::foundation;
  put("SettingsFile", "defaults.json",
      encodeDefaultsDomain({{"midiCCNr", DefaultsValue(7)},
                            {"midiInputPort", DefaultsValue("IAC Driver Bus 1")},
                            {"gainAmount", DefaultsValue(0.5)},
                            {"enableAtLogin", DefaultsValue(true)},
                            {"gainUp", DefaultsValue(DefaultsData{'{', '}', 0, 0xFF})}}));
  put("SettingsFile", "odd-doubles.json",
      encodeDefaultsDomain({{"a", DefaultsValue(std::nan(""))},
                            {"b", DefaultsValue(-INFINITY)},
                            {"c", DefaultsValue(INT64_MIN)}}));
  // Files that once cost every setting for one value.
  put("SettingsFile", "number-beyond-double.json",
      std::string(R"({"fadeInLength": 1e999, "gainAmount": 2.5, "n": [-1e999]})"));
  put("SettingsFile", "byte-not-utf8.json",
      std::string("{\"midiInputPort\": \"Port \xFF 1\", \"gainAmount\": 2.5}"));
}

void endpointInfos() {
  VoradEri::EndpointInfo info{"Bus 1", "IAC Driver Bus 1", "IAC", "Apple Inc.", "", "", -1094795586, 42, std::nullopt};
  put("EndpointInfo", "endpoint.json", info.encode().dump());
  info.midiPortRef = 7;
  put("EndpointInfo", "endpoint-with-port.json", info.encode().dump());
}

void scripts() {
  using Brindlemoor::Language;
  put("AppleScriptCompiler", "mute-solo-english.applescript",
      Brindlemoor::muteSoloScriptSource(Language::english));
  put("AppleScriptCompiler", "mute-solo-french.applescript",
      Brindlemoor::muteSoloScriptSource(Language::french));
  put("AppleScriptCompiler", "login-items.applescript",
      "tell application \"System Events\"\n"
      "  make login item at end with properties {path:\"/Applications/Brindlemoor.app\", hidden:false}\n"
      "  set names to name of every login item\n"
      "  if names contains \"Brindlemoor\" then delete login item \"Brindlemoor\"\n"
      "end tell\n");
}

void audioFiles() {
  using namespace platform::audio;
  const fs::path folder = fs::temp_directory_path() / "fuzz-make-seeds";
  fs::create_directories(folder);
  struct Kind {
    const char* name;
    int bits;
    bool isFloat;
  };
  for (Kind kind : {Kind{"wav", 16, false}, Kind{"aiff", 24, false}, Kind{"caf", 32, true}}) {
    const fs::path path = folder / (std::string("tone.") + kind.name);
    {
      AudioSettings settings{{AVFormatIDKey, int64_t{0x6C70636D}},  // 'lpcm'
                             {AVSampleRateKey, 8000.0},
                             {AVNumberOfChannelsKey, int64_t{2}},
                             {AVLinearPCMBitDepthKey, int64_t{kind.bits}},
                             {AVLinearPCMIsFloatKey, kind.isFloat}};
      auto file = AVAudioFile::forWriting(path.string(), settings);
      auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 200);
      buffer->setFrameLength(200);
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 200; ++i)
          buffer->floatChannelData()[c][i] = 0.5f * std::sin(2 * M_PI * 440 * i / 8000.0);
      file->write(*buffer);
    }
    put("AudioFile", std::string("tone.") + kind.name, fileBytes(path));
  }
  const fs::path m4a = folder / "tone.m4a";
  std::string error;
  if (auto encoder = AACFileEncoder::create(m4a.string(), 8000, 1, 16000, &error)) {
    std::vector<double> samples(1600);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 * std::sin(2 * M_PI * 440 * i / 8000.0);
    encoder->write(samples.data(), static_cast<int64_t>(samples.size()));
    encoder->finish();
  }
  put("MediaDecoder", "tone.m4a", fileBytes(m4a));
  put("MediaDecoder", "tone.wav", fileBytes(folder / "tone.wav"));
  fs::remove_all(folder);
  // Lists of other files under audio names, which the media module refuses
  // to follow: a playlist (HLS), one repeating a segment, a concatenation
  // list, a session description that would open the network.
  const std::string playlists[][2] = {
      {"playlist.m4a",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment.wav\n#EXT-X-ENDLIST\n"},
      {"playlist-repeated.m4a",
       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n/tmp/segment.wav\n"
       "#EXTINF:1,\n/tmp/segment.wav\n#EXTINF:1,\n/tmp/segment.wav\n"
       "#EXT-X-ENDLIST\n"},
      {"concat.m4a", "ffconcat version 1.0\nfile 'segment.wav'\nfile 'segment.m4a'\n"},
      {"session.m4a",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"},
  };
  for (const auto& [name, text] : playlists) {
    put("MediaDecoder", name, text);
    put("AudioFile", name, text);
  }
}

// Presets written by the library's preset builder, their zones on the
// fuzz target's own sample file.
void samplerPresets() {
  using VoradEri::PresetBuilder;
  fuzzing::writeSamplerSample();
  const std::string& sample = fuzzing::samplerSamplePath;
  const fs::path path = fs::temp_directory_path() / "fuzz-make-seeds.aupreset";
  struct Preset {
    const char* name;
    std::vector<VoradEri::SampleDictionary> samples;
    double attack, release;
  };
  const Preset presets[] = {
      {"one-zone", {PresetBuilder::makeSampleDictionary(69, sample, 0, 127)}, 0.0, 0.1},
      {"two-zones",
       {PresetBuilder::makeSampleDictionary(69, sample, 0, 59),
        PresetBuilder::makeSampleDictionary(57, sample, 60, 127)},
       0.01, 0.5},
      // A sample without a root note: a file reference and no zone.
      {"reference-only", {PresetBuilder::makeSampleDictionary(-1, sample, 0, 127)}, 0.0, 0.0},
  };
  for (const auto& preset : presets) {
    PresetBuilder::createAUPreset(preset.samples, path.string(), preset.name, preset.attack,
                                  preset.release);
    put("SamplerPreset", std::string(preset.name) + ".aupreset", fileBytes(path));
  }
  fs::remove(path);
  // An entity declared and repeated: refused, never expanded.
  put("SamplerPreset", "entity-expansion.aupreset", testsupport::entityPreset());
  // One key stacking more zones than there are voices.
  std::string stacked =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>file-references</key><dict><key>Sample:1</key><string>" +
      sample +
      "</string></dict><key>Instrument</key><dict><key>Layers</key><array><dict>"
      "<key>Zones</key><array>";
  for (int i = 0; i < 100; ++i)
    stacked +=
        "<dict><key>waveform</key><integer>1</integer><key>min key</key><integer>60"
        "</integer><key>max key</key><integer>60</integer></dict>";
  put("SamplerPreset", "stacked-zones.aupreset",
      stacked + "</array></dict></array></dict></dict></plist>\n");
}

// Small SoundFonts the way the sampler tests build them: short looped sines.
void soundFonts() {
  using testsupport::SoundFontWriter;
  put("SoundFontBank", "one-program.sf2",
      SoundFontWriter::build({{0, 0, {{0, 127, 69, 20, 8000}}}}));
  put("SoundFontBank", "melodic-and-percussion.sf2",
      SoundFontWriter::build({{0, 0, {{0, 59, 69, 20, 8000}, {60, 127, 57, 10, 8000}}},
                              {0, 1, {{0, 127, 60, 16, 8000}}},
                              {128, 0, {{35, 81, 60, 8, 8000}}}}));
  // Broken banks the loader refuses (samples past the data, unknown types,
  // silencing amounts, loose indices).
  auto broken = [](const std::vector<std::pair<std::string, std::string>>& banks,
                   const std::string& extension) {
    for (const auto& [what, bytes] : banks) {
      std::string name = "broken-" + what + extension;
      std::replace(name.begin(), name.end(), ' ', '-');
      put("SoundFontBank", name, bytes);
    }
  };
  broken(SoundFontWriter::brokenBanks(), ".sf2");
  // DLS banks go the same road.
  using testsupport::DLSWriter;
  put("SoundFontBank", "one-instrument.dls",
      DLSWriter::build({{0, 0, false, 0, {{0, 127, 69, 20, 8000}}}}));
  put("SoundFontBank", "melodic-and-drums.dls",
      DLSWriter::build({{0, 0, false, 0, {{0, 59, 69, 20, 8000}, {60, 127, 57, 10, 8000}}},
                        {0, 0, true, 0, {{35, 81, 60, 8, 8000}}}}));
  broken(DLSWriter::brokenBanks(), ".dls");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz-make-seeds <corpus folder>\n";
    return 2;
  }
  corpus = argv[1];
  midiFiles();
  packetLists();
  keyCommands();
  versionDocuments();
  settingsFiles();
  endpointInfos();
  scripts();
  audioFiles();
  samplerPresets();
  soundFonts();
  return 0;
}
