/*
 * Checks the writer that turns a list of sample dictionaries into a sampler preset, an XML
 * property list. The single fragments are compared first, byte for byte, then whole documents
 * written to a temporary folder and read back as text. Tests of whole documents mostly count or
 * search for pieces of text, so the indentation in the expected strings is part of what they
 * check. Failures are seen through the captured log and through the file already in place. The
 * last test reads a document back with the property-list reader, so it checks meaning and not
 * layout.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "platform/audio/units/PropertyList.h"
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "MIDITestSupport.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Playback/AppleSampler/PresetBuilder.h"
#include "VoradEri/Nodes/Playback/AppleSampler/SampleTriggerMode.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Binary mode keeps the bytes as they are, since the results are compared exactly. A file that
// cannot be opened gives an empty text, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Writes presets to one path in a temporary folder of its own and captures the log meanwhile. The
// folder is declared before the path because members are initialised in that order and the path is
// built from the folder's name.
class PresetWriting : public ::testing::Test {
 protected:
  // Logging is a shared setting, so it is switched on here rather than relied on; the failure
  // tests compare the logged messages exactly.
  void SetUp() override { Settings::setLoggingEnabled(true); }

  // The default times are chosen to be found again in the text: 0.25 for the attack and 1.0 for
  // the release.
  std::string write(const std::vector<SampleDictionary>& samples,
                    std::optional<double> attack = 0.25, std::optional<double> release = 1.0) {
    PresetBuilder::createAUPreset(samples, path, "Piano", attack, release);
    return readFile(path);
  }

  testsupport::TemporaryFolder folder{"presets"};
  std::string path = folder.string() + "/preset.aupreset";
  platform::log::LogCapture capture;
};

}  // namespace

TEST(SampleTriggerModeTest, RawTextsBothWaysAndCaseMatters) {
  const std::vector<std::pair<SampleTriggerMode, std::string>> cases{
      {SampleTriggerMode::Hold, "hold"},
      {SampleTriggerMode::Trigger, "trigger"},
      {SampleTriggerMode::Loop, "loop"},
      {SampleTriggerMode::Repeat, "repeat"}};
  // Both directions are checked from one table, so a text changed in only one of them is caught.
  for (const auto& [mode, text] : cases) {
    EXPECT_EQ(rawValue(mode), text);
    EXPECT_EQ(sampleTriggerModeFromRawValue(text), mode);
  }
  // The match is exact, which matters below: a sample marked "Loop" does not loop.
  EXPECT_EQ(sampleTriggerModeFromRawValue("Loop"), std::nullopt);
  EXPECT_EQ(sampleTriggerModeFromRawValue(""), std::nullopt);
}

// Whole numbers get a ".0", and other values use no more digits than they need, so 0.1 does not
// turn into a longer approximation. For very small and very large values only the number read back
// is fixed, not its spelling.
TEST(PresetFragments, RealsKeepOneDecimalPlaceAndReadBack) {
  EXPECT_EQ(PresetBuilder::realText(0), "0.0");
  EXPECT_EQ(PresetBuilder::realText(1), "1.0");
  EXPECT_EQ(PresetBuilder::realText(20000), "20000.0");
  EXPECT_EQ(PresetBuilder::realText(0.25), "0.25");
  EXPECT_EQ(PresetBuilder::realText(-2), "-2.0");
  EXPECT_EQ(PresetBuilder::realText(0.1), "0.1");
  EXPECT_EQ(std::stod(PresetBuilder::realText(1e-9)), 1e-9);
  EXPECT_EQ(std::stod(PresetBuilder::realText(1e300)), 1e300);
}

TEST(PresetFragments, ZoneConnectionFilterLFOAndFileReferenceLines) {
  // The arguments come out as ID 2, root key 60, lowest key 48 and highest key 72. The waveform is
  // the sum of the next two, 268435457 + 1 = 268435458. The closing tag stands one space further
  // in than the opening one, and the exact comparison includes that.
  EXPECT_EQ(PresetBuilder::zoneXML(2, 60, 48, 72, 268435457, 1, true),
            "                    <dict>\n"
            "                        <key>ID</key>\n"
            "                        <integer>2</integer>\n"
            "                        <key>enabled</key>\n"
            "                        <true/>\n"
            "                        <key>loop enabled</key>\n"
            "                        <true/>\n"
            "                        <key>max key</key>\n"
            "                        <integer>72</integer>\n"
            "                        <key>min key</key>\n"
            "                        <integer>48</integer>\n"
            "                        <key>root key</key>\n"
            "                        <integer>60</integer>\n"
            "                        <key>waveform</key>\n"
            "                        <integer>268435458</integer>\n"
            "                     </dict>\n");
  const std::string i38(38, ' ');
  // The scale is written as the whole number it is given, "-96" and not "-96.0", unlike the reals
  // of the filter and the LFO. Source and destination are passed in that order but written the
  // other way round, with the keys in alphabetical order after ID.
  EXPECT_EQ(PresetBuilder::connectionXML(1, 536871168, 1343226112, -96, true),
            std::string(34, ' ') + "<dict>\n" + i38 + "<key>ID</key>\n" + i38 +
                "<integer>1</integer>\n" + i38 + "<key>control</key>\n" + i38 +
                "<integer>0</integer>\n" + i38 + "<key>destination</key>\n" + i38 +
                "<integer>1343226112</integer>\n" + i38 + "<key>enabled</key>\n" + i38 +
                "<true/>\n" + i38 + "<key>inverse</key>\n" + i38 + "<true/>\n" + i38 +
                "<key>scale</key>\n" + i38 + "<real>-96</real>\n" + i38 + "<key>source</key>\n" +
                i38 + "<integer>536871168</integer>\n" + i38 + "<key>transform</key>\n" + i38 +
                "<integer>1</integer>\n" + std::string(34, ' ') + "</dict>\n");
  const std::string i24(24, ' ');
  // The caller chooses only the cutoff and the resonance; the ID, the type and the disabled state
  // are fixed.
  EXPECT_EQ(PresetBuilder::filterXML(20000, 0),
            std::string(20, ' ') + "<key>Filters</key>\n" + std::string(20, ' ') + "<dict>\n" +
                i24 + "<key>ID</key>\n" + i24 + "<integer>0</integer>\n" + i24 +
                "<key>cutoff</key>\n" + i24 + "<real>20000.0</real>\n" + i24 +
                "<key>enabled</key>\n" + i24 + "<false/>\n" + i24 + "<key>resonance</key>\n" + i24 +
                "<real>0.0</real>\n" + i24 + "<key>type</key>\n" + i24 + "<integer>40</integer>\n" +
                std::string(20, ' ') + "</dict>\n");
  const std::string i28(28, ' ');
  // The second argument is the waveform. At 0 its key is left out altogether, so the whole text
  // here ends after the rate; the next check passes 2 and finds the key.
  const std::string lfo = PresetBuilder::lfoXML(0, 0, 0, 3);
  EXPECT_EQ(lfo, i24 + "<dict>\n" + i28 + "<key>ID</key>\n" + i28 + "<integer>0</integer>\n" + i28 +
                     "<key>delay</key>\n" + i28 + "<real>0.0</real>\n" + i28 +
                     "<key>enabled</key>\n" + i28 + "<true/>\n" + i28 + "<key>rate</key>\n" + i28 +
                     "<real>3.0</real>\n" + i24 + "</dict>\n");
  EXPECT_THAT(PresetBuilder::lfoXML(1, 2, 0, 3),
              HasSubstr(i28 + "<key>waveform</key>\n" + i28 + "<integer>2</integer>\n"));
  // The ampersand in the path has to be escaped, or the document would not be valid XML.
  EXPECT_EQ(PresetBuilder::fileReferenceXML(268435457, "/s/a&b.wav"),
            std::string(12, ' ') + "<key>Sample:268435457</key>\n" + std::string(12, ' ') +
                "<string>/s/a&amp;b.wav</string>\n");
}

TEST(PresetFragments, EnvelopeStagesCarryTheirCurvesAndTheFixedLastTime) {
  // The time 0.5 belongs to stage 1, the level 1 to stage 4 and the time 2 to stage 5. The time of
  // stage 6 is not among the arguments.
  const std::string e = PresetBuilder::envelopeXML(0, 0, 0.5, 0, 0, 1, 2);
  const std::string i46(46, ' ');
  // Builds the expected text of one timed stage from its curve, stage number and time. The time is
  // passed as text so that its exact spelling is compared.
  auto stage = [&](int curve, int n, const std::string& time) {
    return std::string(42, ' ') + "<dict>\n" + i46 + "<key>curve</key>\n" + i46 + "<integer>" +
           std::to_string(curve) + "</integer>\n" + i46 + "<key>stage</key>\n" + i46 + "<integer>" +
           std::to_string(n) + "</integer>\n" + i46 + "<key>time</key>\n" + i46 + "<real>" + time +
           "</real>\n" + std::string(42, ' ') + "</dict>\n";
  };
  // Stage 4 is the odd one out: it holds a level instead of a curve and a time.
  const std::string level = std::string(42, ' ') + "<dict>\n" + i46 + "<key>level</key>\n" + i46 +
                            "<real>1.0</real>\n" + i46 + "<key>stage</key>\n" + i46 +
                            "<integer>4</integer>\n" + std::string(42, ' ') + "</dict>\n";
  // Joining the pieces into one string also checks their order and that nothing stands between
  // them. Stage 1 alone has curve 22.
  EXPECT_THAT(e, HasSubstr(stage(20, 0, "0.0") + stage(22, 1, "0.5") + stage(20, 2, "0.0") +
                           stage(20, 3, "0.0") + level + stage(20, 5, "2.0") +
                           stage(20, 6, "0.004999999888241291")));
  EXPECT_EQ(e.substr(0, 35), std::string(34, ' ') + "<");
}

// Without samples the document still has one complete layer, and the marker ***ZONES*** stays
// where the zones would go. The beginning and the end are compared whole; the layer between them
// is only searched for its telling parts.
TEST_F(PresetWriting, AnEmptyListWritesTheDefaultLayer) {
  const std::string doc = write({});
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "    <dict>\n"
      "        <key>AU version</key>\n"
      "        <real>1</real>\n"
      "        <key>Instrument</key>\n"
      "        <dict>\n"
      "            <key>Layers</key>\n"
      "            <array>\n"
      "                <dict>\n";
  EXPECT_EQ(doc.substr(0, head.size()), head);
  const std::string tail =
      "                    <key>Zones</key>\n"
      "                    <array>\n"
      "***ZONES***\n"
      "                    </array>\n"
      "                </dict>\n"
      "            </array>\n"
      "            <key>name</key>\n"
      "            <string>Code Generated Instrument</string>\n"
      "        </dict>\n"
      "        <key>coarse tune</key>\n"
      "        <integer>0</integer>\n"
      "        <key>data</key>\n"
      "        <data>\n"
      "            AAAAAAAAAAAAAAAEAAADhAAAAAAAAAOFAAAAAAAAA4YAAAAAAAADhwAAAAA=\n"
      "        </data>\n"
      "        <key>file-references</key>\n"
      "        <dict>\n"
      "        </dict>\n"
      "        <key>fine tune</key>\n"
      "        <real>0.0</real>\n"
      "        <key>gain</key>\n"
      "        <real>0.0</real>\n"
      "        <key>manufacturer</key>\n"
      "        <integer>1634758764</integer>\n"
      "        <key>name</key>\n"
      "        <string>Piano</string>\n"
      "        <key>output</key>\n"
      "        <integer>0</integer>\n"
      "        <key>pan</key>\n"
      "        <real>0.0</real>\n"
      "        <key>subtype</key>\n"
      "        <integer>1935764848</integer>\n"
      "        <key>type</key>\n"
      "        <integer>1635085685</integer>\n"
      "        <key>version</key>\n"
      "        <integer>0</integer>\n"
      "        <key>voice count</key>\n"
      "        <integer>16</integer>\n"
      "    </dict>\n"
      "</plist>\n";
  // Guards the subtraction in the next line: with a shorter document the unsigned result would
  // wrap around and substr would throw.
  ASSERT_GE(doc.size(), tail.size());
  EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
  // The eight fixed connections, at their own indentation, one of them a range.
  EXPECT_EQ(count(doc, "\n" + std::string(24, ' ') + "<key>transform</key>"), 0u);
  // The line break in front of the spaces makes the indentation exact. Without it, a search for 24
  // spaces would also match the lines indented by 28.
  EXPECT_EQ(count(doc, "\n" + std::string(28, ' ') + "<key>transform</key>"), 8u);
  EXPECT_THAT(doc, HasSubstr(std::string(28, ' ') + "<key>max value</key>\n" +
                             std::string(28, ' ') + "<real>0.50800001621246338</real>\n"));
  EXPECT_THAT(doc, HasSubstr(std::string(20, ' ') + "<key>ID</key>\n" + std::string(20, ' ') +
                             "<integer>0</integer>\n"));
  EXPECT_THAT(doc, Not(HasSubstr("trigger mode")));
  // The "<" after the 1 keeps the document's own voice count of 16 from matching. A voice count of
  // 1 is written only for layers made from samples.
  EXPECT_THAT(doc, Not(HasSubstr("<key>voice count</key>\n        <integer>1<")));
  EXPECT_EQ(count(doc, "<key>Filters</key>"), 1u);
  EXPECT_EQ(count(doc, "<real>3.0</real>"), 1u);  // the default LFO's rate
}

// Numbers are handed out in order of first appearance, starting at 268435457. The third sample
// names /a.wav again and reuses the first number, so /c.wav, the fourth sample, gets the third
// number.
TEST_F(PresetWriting, DistinctFilesGetNumbersSharedFilesShareThem) {
  const std::string doc = write({PresetBuilder::makeSampleDictionary(60, "/a.wav", 0, 64),
                                 PresetBuilder::makeSampleDictionary(70, "/b.wav", 65, 80),
                                 PresetBuilder::makeSampleDictionary(90, "/a.wav", 81, 127),
                                 PresetBuilder::makeSampleDictionary(100, "/c.wav", 100, 100)});
  // Three references for four samples, since /a.wav is listed once.
  EXPECT_EQ(count(doc, "<key>Sample:"), 3u);
  EXPECT_THAT(doc, HasSubstr("<key>Sample:268435457</key>\n            <string>/a.wav</string>"));
  EXPECT_THAT(doc, HasSubstr("<key>Sample:268435458</key>\n            <string>/b.wav</string>"));
  EXPECT_THAT(doc, HasSubstr("<key>Sample:268435459</key>\n            <string>/c.wav</string>"));
  // Only the waveform entries match, because the file reference carries the same number inside a
  // key and not as an integer.
  EXPECT_EQ(count(doc, "<integer>268435457</integer>"), 2u);  // zones 0 and 2
  // Layers 1 to 4, each with its own connection destinations and voice count 1.
  for (int layer = 1; layer <= 4; ++layer) {
    EXPECT_THAT(doc, HasSubstr("                    <key>ID</key>\n                    <integer>" +
                               std::to_string(layer) + "</integer>\n"));
    // Destinations move by 256 with each layer, so that a connection points into its own layer:
    // 816840704 + 256 = 816840960 for the first, and 816841728 for the fourth.
    EXPECT_THAT(doc,
                HasSubstr("<integer>" + std::to_string(816840704 + 256 * layer) + "</integer>"));
  }
  EXPECT_EQ(count(doc, "        <key>voice count</key>\n        <integer>1</integer>"), 4u);
  // These samples set no trigger mode, and each of their layers gets the entry with the value 11.
  EXPECT_EQ(count(doc, "        <key>trigger mode</key>\n        <integer>11</integer>"), 4u);
  EXPECT_THAT(doc, Not(HasSubstr("***ZONES***")));
  // The envelope's attack and release times.
  EXPECT_EQ(count(doc, "<real>0.25</real>"), 4u);
  // The release time is looked for directly after stage 5, because 1.0 on its own also appears as
  // the sustain level.
  EXPECT_THAT(doc, HasSubstr("<integer>5</integer>\n" + std::string(46, ' ') + "<key>time</key>\n" +
                             std::string(46, ' ') + "<real>1.0</real>"));
}

// Five samples cover the gaps a dictionary may have: no root note, no end note, a trigger mode in
// the wrong case, and a root note outside 0 to 127. One document is written from all five, so the
// counts below are taken over the whole list.
TEST_F(PresetWriting, MissingNotesAndTriggerModes) {
  SampleDictionary noRoot{
      {"filename", "/b.wav"}, {"startnote", int64_t{1}}, {"endnote", int64_t{2}}};
  SampleDictionary startOnly{{"filename", "/c.wav"},
                             {"startnote", int64_t{40}},
                             {"rootnote", int64_t{60}},
                             {"triggerMode", "Loop"}};
  SampleDictionary looping = PresetBuilder::makeSampleDictionary(62, "/a.wav", 62, 62);
  looping["triggerMode"] = "loop";
  SampleDictionary holding = PresetBuilder::makeSampleDictionary(63, "/d.wav", 63, 63);
  holding["triggerMode"] = "hold";
  // 300 is beyond the highest MIDI note, 127, so this sample is treated like the one without a
  // root note.
  SampleDictionary badNote = PresetBuilder::makeSampleDictionary(300, "/e.wav", 0, 1);

  const std::vector<SampleDictionary> samples{looping, noRoot, startOnly, holding, badNote};
  const std::string doc = write(samples);
  EXPECT_EQ(count(doc, "<key>Sample:"), 5u);  // every file is referenced
  // Layers 1, 3 and 4: the sample without a root note has none, nor the one
  // whose root note is no MIDI note.
  EXPECT_EQ(count(doc, "<key>Zones</key>"), 3u);
  // The layer number follows the sample's place in the list, so the numbers are not closed up
  // after a skipped sample: 2 is missing and 3 is still there.
  EXPECT_THAT(doc, Not(HasSubstr("                    <integer>2</integer>\n"
                                 "                    <key>LFOs</key>")));
  EXPECT_THAT(doc, HasSubstr("                    <integer>3</integer>\n"
                             "                    <key>LFOs</key>"));
  // The start note alone is overwritten by the root note.
  EXPECT_THAT(doc,
              HasSubstr("<key>max key</key>\n" + std::string(24, ' ') + "<integer>60</integer>\n" +
                        std::string(24, ' ') + "<key>min key</key>\n" + std::string(24, ' ') +
                        "<integer>60</integer>"));
  // "loop" loops without a trigger-mode entry; "hold" neither; "Loop" is not "loop".
  EXPECT_EQ(count(doc, "<key>loop enabled</key>\n" + std::string(24, ' ') + "<true/>"), 1u);
  // The entry comes from the sample marked "Loop". That text is no known mode, so it is handled as
  // if none had been set. The samples marked "loop" and "hold" get no entry.
  EXPECT_EQ(count(doc, "<key>trigger mode</key>"), 1u);
  // The caller's dictionaries are left as they were.
  EXPECT_EQ(samples[2].count("endnote"), 0u);
  // Neither the filled-in end note nor the number given to a file may appear in the caller's data,
  // so the writer has to work on copies.
  EXPECT_EQ(samples[0].count("sampleNum"), 0u);
}

TEST_F(PresetWriting, FailuresWriteNothingAndKeepAFileThere) {
  { std::ofstream(path) << "kept"; }
  // The same incomplete sample is tried in both places, because the message depends on the
  // position: in front it is reported as a missing filename, after a good sample as a sound that
  // cannot be loaded.
  SampleDictionary noFile{{"rootnote", int64_t{60}}};
  const auto a = PresetBuilder::makeSampleDictionary(60, "/a.wav", 60, 60);
  // One refused call: its samples and times, and the complete list of messages it must log.
  struct Case {
    std::vector<SampleDictionary> samples;
    std::optional<double> attack;
    std::optional<double> release;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases{
      {{noFile, a}, 0.1, 0.1, {"No filename provided in PresetBuilder"}},
      {{a, noFile}, 0.1, 0.1, {"Unable to load new sound in PresetBuilder"}},
      {{a}, std::nullopt, 0.1, {"No attack or release provided in PresetBuilder; no preset written to " + path}},
      {{a}, 0.1, std::nullopt, {"No attack or release provided in PresetBuilder; no preset written to " + path}},
      {{a}, NAN, 0.1, {"Attack and release must be finite numbers of seconds; no preset written to " + path}},
      {{a}, 0.1, INFINITY, {"Attack and release must be finite numbers of seconds; no preset written to " + path}},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that the comparison sees the messages of this call alone.
    capture.clear();
    PresetBuilder::createAUPreset(c.samples, path, "x", c.attack, c.release);
    // The old content has to survive, so the checks must come before the file is opened for
    // writing; opening it would already empty it.
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_EQ(miditest::logTexts(capture), c.log);
  }
  // Without samples the times are never consulted.
  PresetBuilder::createAUPreset({}, path, "x", std::nullopt, std::nullopt);
  // The empty list did write: "kept" has been replaced by the default layer, although no times
  // were given.
  EXPECT_THAT(readFile(path), HasSubstr("***ZONES***"));
}

TEST_F(PresetWriting, AFailedWriteIsLoggedWithThePath) {
  // The folder "missing" does not exist and the writer does not create it, so the file cannot be
  // opened.
  const std::string bad = folder.string() + "/missing/preset.aupreset";
  PresetBuilder::createAUPreset({}, bad, "x", 1.0, 1.0);
  EXPECT_EQ(miditest::logTexts(capture), std::vector<std::string>{"Could not write to " + bad});
}

// What the writer makes, the sampler's property-list reader takes back: names
// and paths with XML's special characters included.
TEST_F(PresetWriting, TheDocumentParsesBackAsAPropertyList) {
  // The first path and the name contain &, < and >. Written without escaping they would break the
  // document or come back changed.
  PresetBuilder::createAUPreset(
      {PresetBuilder::makeSampleDictionary(60, "/R&B <1>.wav", 48, 72),
       PresetBuilder::makeSampleDictionary(84, "/b.wav", 73, 96)},
      path, "Rhythm & <Blues>", 0.5, 2.0);
  const auto list = platform::audio::PropertyList::read(path);
  // The assertions stop the test before a missing entry is used through a null pointer or an index
  // past the end.
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->find("name"));
  EXPECT_EQ(list->find("name")->string(), "Rhythm & <Blues>");
  const auto* refs = list->find("file-references");
  ASSERT_TRUE(refs && refs->isDict());
  ASSERT_EQ(refs->dict().size(), 2u);
  // Entries keep the order of the document, so index 0 is the file of the first sample.
  EXPECT_EQ(refs->dict()[0].second.string(), "/R&B <1>.wav");
  const auto* layers = list->find("Instrument")->find("Layers");
  ASSERT_TRUE(layers && layers->isArray());
  ASSERT_EQ(layers->array().size(), 2u);
  // The second layer belongs to the second sample, so the numbers below are 73, 96 and 84 from its
  // dictionary.
  const auto& zone = layers->array()[1].find("Zones")->array().at(0);
  EXPECT_EQ(zone.find("min key")->number(), 73);
  EXPECT_EQ(zone.find("max key")->number(), 96);
  EXPECT_EQ(zone.find("root key")->number(), 84);
  // The second file's number, 268435457 + 1, which ties the zone to its file reference.
  EXPECT_EQ(zone.find("waveform")->number(), 268435458);
}
