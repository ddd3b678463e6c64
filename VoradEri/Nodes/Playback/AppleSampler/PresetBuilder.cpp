/*
 * Builds a sampler preset as property-list text and writes it to a file in one go. createAUPreset
 * turns its sample list into two growing strings, layers and file references, tied together by a
 * sample number that a zone and its file entry both carry; presetDocumentXML then wraps them.
 * Fragment functions return finished lines, so larger parts are made by plain concatenation. Some
 * fragments open or close a dict that another one completes, which makes their order matter.
 */
#include "VoradEri/Nodes/Playback/AppleSampler/PresetBuilder.h"

#include <cmath>

#include <fstream>

#include <fmt/format.h>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Nodes/Playback/AppleSampler/SampleTriggerMode.h"

namespace VoradEri {

namespace {

// All fragments are made of these lines, so pieces join without separators. `indent` must not be
// negative: the cast to size_t would turn -1 into a huge length.
std::string line(int indent, std::string_view text) {
  std::string out(static_cast<size_t>(indent), ' ');
  out += text;
  out += '\n';
  return out;
}

std::string key(int indent, std::string_view name) {
  return line(indent, fmt::format("<key>{}</key>", name));
}
std::string integer(int indent, int64_t value) {
  return line(indent, fmt::format("<integer>{}</integer>", value));
}
std::string real(int indent, double value) {
  return line(indent, "<real>" + PresetBuilder::realText(value) + "</real>");
}
// Inserts the text as it stands, unlike real(): "12800" stays "12800", where realText would give
// "12800.0".
std::string realWritten(int indent, std::string_view text) {
  return line(indent, fmt::format("<real>{}</real>", text));
}
// Paths and names may hold "&" or "<": unescaped they would make a document
// no property-list reader accepts.
std::string escaped(std::string_view text) {
  // Looks at each input character once, so the ampersands of inserted entities are not escaped
  // again. Callers must pass raw text, since an entity already present would be escaped a second
  // time.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}
std::string string(int indent, std::string_view text) {
  return line(indent, fmt::format("<string>{}</string>", escaped(text)));
}
std::string boolean(int indent, bool value) {
  return line(indent, value ? "<true/>" : "<false/>");
}

// One entry of the fixed connection block of the default layer.
struct FixedConnection {
  int64_t id;
  int64_t control;
  int64_t destination;
  bool inverse;
  const char* scale;  // null: a range instead
  // Both limits must be set when `scale` is null: defaultConnectionBlock then passes them on as
  // string views, which must not be built from null.
  const char* maxValue;
  const char* minValue;
  int64_t source;
  int64_t transform;
};

// Used only when a document gets neither layers nor connections. The destinations carry no layer
// shift, which fits the layer number 0 that defaultLayer passes: 816840704 is also what
// defaultConnectionsXML(0) writes. Rows come out in table order, not sorted by id.
constexpr FixedConnection fixedConnections[] = {
    {0, 0, 816840704, false, "12800", nullptr, nullptr, 300, 1},
    {1, 0, 1343225856, true, "-96", nullptr, nullptr, 301, 2},
    {2, 0, 1343225856, true, "-96", nullptr, nullptr, 7, 2},
    {4, 0, 1344274432, false, nullptr, "0.50800001621246338", "-0.50800001621246338", 10, 1},
    {7, 241, 816840704, false, nullptr, "12800", "-12800", 224, 1},
    {8, 0, 816840704, false, nullptr, "100", "-100", 242, 1},
    {6, 1, 816840704, false, nullptr, "50", "-50", 268435456, 1},
    {5, 0, 1343225856, true, "-96", nullptr, nullptr, 536870912, 1},
};

std::string defaultConnectionBlock() {
  std::string out;
  for (const auto& c : fixedConnections) {
    out += line(24, "<dict>");
    out += key(28, "ID") + integer(28, c.id);
    out += key(28, "control") + integer(28, c.control);
    out += key(28, "destination") + integer(28, c.destination);
    out += key(28, "enabled") + boolean(28, true);
    out += key(28, "inverse") + boolean(28, c.inverse);
    if (c.scale) {
      out += key(28, "scale") + realWritten(28, c.scale);
    } else {
      out += key(28, "max value") + realWritten(28, c.maxValue);
      out += key(28, "min value") + realWritten(28, c.minValue);
    }
    out += key(28, "source") + integer(28, c.source);
    out += key(28, "transform") + integer(28, c.transform);
    out += line(24, "</dict>");
  }
  return out;
}

std::string defaultEnvelope() {
  return PresetBuilder::envelopeXML(0, 0, 0, 0, 0, 1, 0);
}
std::string defaultFilter() {
  return PresetBuilder::filterXML(20000, 0);
}
std::string defaultLFO() {
  return PresetBuilder::lfoXML(0, 0, 0, 3);
}

// The body of a layer, from its opening through the array that closes its
// zones; `connections` is used as given.
std::string layerBody(const std::string& connections, const std::string& envelopes,
                      const std::string& filters, const std::string& lfos, const std::string& zones,
                      int64_t layer) {
  // The dict opened here stays open so that the caller can add entries, and the caller must close
  // it: defaultLayer does so at once, layerXML after its trigger mode and voice count.
  std::string out = PresetBuilder::layerOpeningXML();
  out += key(20, "Connections") + line(20, "<array>");
  out += connections;
  out += line(20, "</array>");
  out += key(20, "Envelopes") + line(20, "<array>");
  out += envelopes.empty() ? defaultEnvelope() : envelopes;
  out += line(20, "</array>");
  // `filters` has to bring its own key and dict, as filterXML does, while connections, envelopes,
  // LFOs and zones are bare array items wrapped here.
  out += filters.empty() ? defaultFilter() : filters;
  out += PresetBuilder::layerIDXML(layer);
  out += key(20, "LFOs") + line(20, "<array>");
  out += lfos.empty() ? defaultLFO() : lfos;
  out += line(20, "</array>");
  out += key(20, "Oscillator") + line(20, "<dict>");
  out += key(24, "ID") + integer(24, 0);
  out += key(24, "enabled") + boolean(24, true);
  out += line(20, "</dict>");
  out += key(20, "Zones") + line(20, "<array>");
  out += zones;
  out += line(20, "</array>");
  return out;
}

// The layer the document holds when it was given none.
std::string defaultLayer(const std::string& connections, const std::string& envelopes,
                         const std::string& filters, const std::string& lfos,
                         const std::string& zones) {
  return layerBody(connections.empty() ? defaultConnectionBlock() : connections, envelopes, filters,
                   lfos, zones, 0) +
         line(16, "</dict>");
}

struct TriggerBehaviour {
  bool loopEnabled;
  bool triggerModeEntry;
};

// A missing or unrecognised mode falls through to the last line, because an empty optional equals
// no enumerator: no loop, and a trigger mode entry in the layer. Loop and Hold both leave that
// entry out and differ only in the zone's loop flag.
TriggerBehaviour triggerBehaviour(const std::optional<std::string>& text) {
  const auto mode = text ? sampleTriggerModeFromRawValue(*text) : std::nullopt;
  if (mode == SampleTriggerMode::Loop) return {true, false};
  if (mode == SampleTriggerMode::Hold) return {false, false};
  return {false, true};
}

constexpr int64_t firstSampleNumber = 268435457;

}  // namespace

std::string PresetBuilder::realText(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";  // not 1e+16, inf, nan
  return text;
}

// Gathers all text first and opens the file only at the end, so every early return leaves an
// existing file at `path` as it was. `accepted` holds the samples handled so far with the numbers
// they were given, which is how a later sample finds a file already referenced.
void PresetBuilder::createAUPreset(const std::vector<SampleDictionary>& dict,
                                   const std::string& path, const std::string& instrumentName,
                                   std::optional<double> attack, std::optional<double> release) {
  constexpr const char* function = "createAUPreset(dict:path:instrumentName:attack:release:)";
  std::vector<SampleDictionary> accepted;
  std::string layersText;
  std::string fileRefsText;
  int64_t fileCount = 0;
  // A property list has no spelling for them that a reader takes back.
  if ((attack && !std::isfinite(*attack)) || (release && !std::isfinite(*release))) {
    Log(OSLog::general(), OSLogType::info, function,
        "Attack and release must be finite numbers of seconds; no preset written to " + path);
    return;
  }

  for (size_t i = 0; i < dict.size(); ++i) {
    SampleDictionary sample = dict[i];
    std::optional<int64_t> sampleNumber;
    // File names are compared as exact text, so one file under two spellings gets two references.
    // For a.wav, b.wav, a.wav the numbers are 268435457, 268435458 and 268435457 again, and the
    // third sample adds no reference. The first sample passes over this loop because nothing is
    // accepted yet; its missing name is caught further down.
    for (const auto& earlier : accepted) {
      const auto earlierFile = sampleText(earlier, "filename");
      const auto thisFile = sampleText(sample, "filename");
      if (!earlierFile || !thisFile) {
        Log(OSLog::general(), OSLogType::info, function,
            "Unable to load new sound in PresetBuilder");
        return;
      }
      if (*earlierFile == *thisFile) {
        const auto number = sampleInteger(earlier, "sampleNum");
        if (!number) {
          Log(OSLog::general(), OSLogType::info, function,
              "No sampleNum provided in PresetBuilder");
          return;
        }
        sampleNumber = number;
      }
    }

    const auto rootNote = sampleByte(sample, "rootnote");
    // A start or end note that sampleByte rejects counts as missing, and then both are replaced,
    // not just the missing one: root 60 with start 48 and no end gives the range 60 to 60.
    if ((!sampleByte(sample, "startnote") || !sampleByte(sample, "endnote")) && rootNote) {
      sample["startnote"] = int64_t{*rootNote};
      sample["endnote"] = int64_t{*rootNote};
    }

    // Still empty means that no earlier sample uses this file, so it takes the next number and
    // adds a reference. fileCount counts files, not samples, which keeps the numbers consecutive
    // when files repeat.
    if (!sampleNumber) {
      sampleNumber = firstSampleNumber + fileCount;
      const auto file = sampleText(sample, "filename");
      if (!file) {
        Log(OSLog::general(), OSLogType::info, function, "No filename provided in PresetBuilder");
        return;
      }
      fileRefsText += fileReferenceXML(*sampleNumber, *file);
      ++fileCount;
    }

    auto startNote = sampleByte(sample, "startnote");
    auto endNote = sampleByte(sample, "endnote");
    if (!startNote) startNote = rootNote;
    if (!endNote) endNote = rootNote;
    const auto trigger = triggerBehaviour(sampleText(sample, "triggerMode"));

    // Replaces any number the caller supplied. It must be stored before the push, since later
    // samples with the same file read it back from `accepted`.
    sample["sampleNum"] = *sampleNumber;
    accepted.push_back(sample);

    // Sits after the file name checks, so a first sample without a name is reported ahead of
    // missing times. The dereferences below rely on this return.
    if (!attack || !release) {
      Log(OSLog::general(), OSLogType::info, function,
          "No attack or release provided in PresetBuilder; no preset written to " + path);
      return;
    }

    const std::string envelope = envelopeXML(0, 0, *attack, 0, 0, 1, *release);
    if (rootNote && startNote && endNote) {
      // `i` also counts samples that got no layer, so ids can have gaps: if the second of three
      // lacks a root note, the layers are 1 and 3 and their zones 0 and 2.
      const auto layer = static_cast<int64_t>(i) + 1;
      const std::string zone = zoneXML(static_cast<int64_t>(i), *rootNote, *startNote, *endNote,
                                       *sampleNumber, 0, trigger.loopEnabled);
      layersText += layerXML(defaultConnectionsXML(layer), envelope, "", "", zone, layer, 1,
                             trigger.triggerModeEntry);
    }
  }

  const std::string document =
      presetDocumentXML(instrumentName, "", "", "", "", "***ZONES***\n", fileRefsText, layersText);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << document;
  // Closing before the test flushes the buffered text, so a failure at that late point shows too.
  // A failed open is caught by the same test, because the stream stays in its failed state.
  out.close();
  if (!out) Log(OSLog::general(), OSLogType::info, function, "Could not write to " + path);
}

SampleDictionary PresetBuilder::makeSampleDictionary(int64_t rootNote, const std::string& filename,
                                                     int64_t startNote, int64_t endNote) {
  return {{"rootnote", rootNote},
          {"startnote", startNote},
          {"endnote", endNote},
          {"filename", filename}};
}

std::string PresetBuilder::presetDocumentXML(const std::string& name,
                                             const std::string& connections,
                                             const std::string& envelopes,
                                             const std::string& filter, const std::string& lfos,
                                             const std::string& zones, const std::string& fileRefs,
                                             const std::string& layers) {
  std::string out;
  out += line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  out += line(0, R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
                 R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
  out += line(0, R"(<plist version="1.0">)");
  out += line(4, "<dict>");
  out += key(8, "AU version") + line(8, "<real>1</real>");
  out += key(8, "Instrument") + line(8, "<dict>");
  out += key(12, "Layers") + line(12, "<array>");
  // Given layers win: `connections`, `envelopes`, `filter`, `lfos` and `zones` reach the output
  // only through defaultLayer, when `layers` is empty.
  out += layers.empty() ? defaultLayer(connections, envelopes, filter, lfos, zones) : layers;
  out += line(12, "</array>");
  // Has to come last in the Instrument dict, because this fragment also writes the line that
  // closes it; the entries that follow belong to the outer dict.
  out += instrumentNameXML("Code Generated Instrument");
  out += coarseTuneXML(0);
  out += key(8, "data") + line(8, "<data>");
  out += line(12, "AAAAAAAAAAAAAAAEAAADhAAAAAAAAAOFAAAAAAAAA4YAAAAAAAADhwAAAAA=");
  out += line(8, "</data>");
  out += key(8, "file-references") + line(8, "<dict>");
  out += fileRefs;
  out += line(8, "</dict>");
  out += realEntryXML(key(8, "fine tune"), 0);
  out += realEntryXML(key(8, "gain"), 0);
  out += manufacturerXML(1634758764);  // 'appl'
  out += nameXML(name);
  out += outputXML(0);
  out += realEntryXML(key(8, "pan"), 0);
  out += key(8, "subtype") + integer(8, 1935764848);  // 'samp'
  out += key(8, "type") + integer(8, 1635085685);     // 'aumu'
  out += key(8, "version") + integer(8, 0);
  out += voiceCountXML(16);
  out += line(4, "</dict>");
  out += line(0, "</plist>");
  return out;
}

std::string PresetBuilder::layerXML(const std::string& connections, const std::string& envelopes,
                                    const std::string& filters, const std::string& lfos,
                                    const std::string& zones, int64_t layer, int64_t numVoices,
                                    bool triggerMode) {
  std::string out = layerBody(connections.empty() ? defaultConnectionsXML(layer) : connections,
                              envelopes, filters, lfos, zones, layer);
  if (triggerMode) out += key(8, "trigger mode") + integer(8, 11);
  out += key(8, "voice count") + integer(8, numVoices);
  out += line(16, "</dict>");
  return out;
}

std::string PresetBuilder::layerOpeningXML() {
  return line(16, "<dict>") + key(20, "Amplifier") + line(20, "<dict>") + key(24, "ID") +
         integer(24, 0) + key(24, "enabled") + boolean(24, true) + line(20, "</dict>");
}

std::string PresetBuilder::envelopeXML(int64_t id, double delay, double attack, double hold,
                                       double decay, double sustain, double release) {
  // Stages 0 to 3, 5 and 6 have a curve and a time; stage 4 is written separately because it has a
  // level instead, taken from `sustain`. The time arrives as text so that stage 6 can keep its
  // digits exactly as written.
  auto timed = [](int64_t stage, int64_t curve, const std::string& time) {
    return line(42, "<dict>") + key(46, "curve") + integer(46, curve) + key(46, "stage") +
           integer(46, stage) + key(46, "time") + line(46, "<real>" + time + "</real>") +
           line(42, "</dict>");
  };
  std::string out = line(34, "<dict>");
  out += key(38, "ID") + integer(38, id);
  out += key(38, "Stages") + line(38, "<array>");
  out += timed(0, 20, realText(delay));
  out += timed(1, 22, realText(attack));
  out += timed(2, 20, realText(hold));
  out += timed(3, 20, realText(decay));
  out += line(42, "<dict>") + key(46, "level") + real(46, sustain) + key(46, "stage") +
         integer(46, 4) + line(42, "</dict>");
  out += timed(5, 20, realText(release));
  out += timed(6, 20, "0.004999999888241291");
  out += line(38, "</array>");
  out += key(38, "enabled") + boolean(38, true);
  out += line(34, "</dict>");
  return out;
}

std::string PresetBuilder::filterXML(double cutoffHz, double resonanceDb) {
  return key(20, "Filters") + line(20, "<dict>") + key(24, "ID") + integer(24, 0) +
         key(24, "cutoff") + real(24, cutoffHz) + key(24, "enabled") + boolean(24, false) +
         key(24, "resonance") + real(24, resonanceDb) + key(24, "type") + integer(24, 40) +
         line(20, "</dict>");
}

std::string PresetBuilder::layerIDXML(int64_t id) {
  return key(20, "ID") + integer(20, id);
}

std::string PresetBuilder::lfoXML(int64_t id, int64_t waveform, double delay, double rate) {
  std::string out = line(24, "<dict>");
  out += key(28, "ID") + integer(28, id);
  out += key(28, "delay") + real(28, delay);
  out += key(28, "enabled") + boolean(28, true);
  out += key(28, "rate") + real(28, rate);
  // Waveform 0 is expressed by leaving the entry out, as happens in the default LFO.
  if (waveform != 0) out += key(28, "waveform") + integer(28, waveform);
  out += line(24, "</dict>");
  return out;
}

std::string PresetBuilder::zoneXML(int64_t id, uint8_t rootNote, uint8_t minKey, uint8_t maxKey,
                                   int64_t waveform, int64_t offset, bool loopEnabled) {
  std::string out = line(20, "<dict>");
  out += key(24, "ID") + integer(24, id);
  out += key(24, "enabled") + boolean(24, true);
  out += key(24, "loop enabled") + boolean(24, loopEnabled);
  out += key(24, "max key") + integer(24, maxKey);
  out += key(24, "min key") + integer(24, minKey);
  out += key(24, "root key") + integer(24, rootNote);
  // The sum has to equal the number in the file's "Sample:" key for the zone to name that file.
  // createAUPreset passes the sample number itself with offset 0.
  out += key(24, "waveform") + integer(24, waveform + offset);
  out += line(21, "</dict>");
  return out;
}

std::string PresetBuilder::connectionXML(int64_t id, int64_t source, int64_t destination,
                                         int64_t scale, bool inverse) {
  std::string out = line(34, "<dict>");
  out += key(38, "ID") + integer(38, id);
  out += key(38, "control") + integer(38, 0);
  out += key(38, "destination") + integer(38, destination);
  out += key(38, "enabled") + boolean(38, true);
  out += key(38, "inverse") + boolean(38, inverse);
  out += key(38, "scale") + realWritten(38, std::to_string(scale));
  out += key(38, "source") + integer(38, source);
  out += key(38, "transform") + integer(38, 1);
  out += line(34, "</dict>");
  return out;
}

std::string PresetBuilder::defaultConnectionsXML(int64_t layer) {
  // Moves the numbers of neighbouring layers 256 apart, so that layers do not share destinations.
  // Layer 1 gets destinations 816840960 and 1343226112 and the source 536871168, while sources 300
  // and 301 are the same for every layer.
  const int64_t shift = 256 * layer;
  return connectionXML(0, 300, 816840704 + shift, 12800, false) +
         connectionXML(1, 536870912 + shift, 1343225856 + shift, -96, true) +
         connectionXML(2, 301, 1343225856 + shift, -96, true);
}

std::string PresetBuilder::fileReferenceXML(int64_t sampleNum, const std::string& path) {
  // `sampleNum` must be unique within the document because it forms the dict key; the path is
  // escaped by string(), so it is passed raw.
  return line(12, fmt::format("<key>Sample:{}</key>", sampleNum)) + string(12, path);
}

std::string PresetBuilder::instrumentNameXML(const std::string& name) {
  return key(12, "name") + string(12, name) + line(8, "</dict>");
}
std::string PresetBuilder::coarseTuneXML(int64_t tune) {
  return key(8, "coarse tune") + integer(8, tune);
}
std::string PresetBuilder::manufacturerXML(int64_t manufacturer) {
  return key(8, "manufacturer") + integer(8, manufacturer);
}
std::string PresetBuilder::nameXML(const std::string& name) {
  return key(8, "name") + string(8, name);
}
std::string PresetBuilder::outputXML(int64_t output) {
  return key(8, "output") + integer(8, output);
}
std::string PresetBuilder::voiceCountXML(int64_t count) {
  return key(8, "voice count") + integer(8, count);
}
// The parameter hides the helper key() inside this function, so callers build the key line first,
// as in key(8, "gain"). Only the value's indentation is fixed here.
std::string PresetBuilder::realEntryXML(const std::string& key, double value) {
  return key + real(8, value);
}

}  // namespace VoradEri
