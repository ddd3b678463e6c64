#pragma once
// Writes instrument presets for the platform's sampler unit ('aumu' 'samp'
// 'appl'): an XML property list in which every usable sample becomes one
// layer with one key-range zone, and every distinct audio file one file
// reference. The document is assembled from fixed fragments with fixed
// indentation; values are inserted as they are (texts are not escaped).
//
// Every operation is static, keeps no state and runs on the caller's thread,
// so concurrent calls share nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/Nodes/Playback/AppleSampler/SampleDictionary.h"

namespace VoradEri {

class PresetBuilder {
 public:
  // Writes the preset for `dict` to `path` (UTF-8, replacing a file there).
  // `attack` and `release` are the envelope's stage 1 and stage 5 times; when
  // either is none nothing is written once the first sample was examined.
  // A sample without a usable root, start or end note gets a file reference
  // but no layer. Failures are only logged (general, info): a sample without
  // "filename" ("No filename provided in PresetBuilder" first,
  // "Unable to load new sound in PresetBuilder" later), and a write that
  // fails ("Could not write to <path>"); nothing is written in the first
  // case. The caller's dictionaries are not changed.
  static void createAUPreset(const std::vector<SampleDictionary>& dict, const std::string& path,
                             const std::string& instrumentName, std::optional<double> attack,
                             std::optional<double> release);

  // The entry a caller builds for `dict`.
  static SampleDictionary makeSampleDictionary(int64_t rootNote, const std::string& filename,
                                               int64_t startNote, int64_t endNote);

  // --- fragments: each answers its lines, every line ending in a line feed --
  static std::string presetDocumentXML(const std::string& name, const std::string& connections,
                                       const std::string& envelopes, const std::string& filter,
                                       const std::string& lfos, const std::string& zones,
                                       const std::string& fileRefs, const std::string& layers);
  static std::string layerXML(const std::string& connections, const std::string& envelopes,
                              const std::string& filters, const std::string& lfos,
                              const std::string& zones, int64_t layer, int64_t numVoices,
                              bool triggerMode);
  static std::string layerOpeningXML();
  static std::string envelopeXML(int64_t id, double delay, double attack, double hold, double decay,
                                 double sustain, double release);
  static std::string filterXML(double cutoffHz, double resonanceDb);
  static std::string layerIDXML(int64_t id);
  static std::string lfoXML(int64_t id, int64_t waveform, double delay, double rate);
  static std::string zoneXML(int64_t id, uint8_t rootNote, uint8_t minKey, uint8_t maxKey,
                             int64_t waveform, int64_t offset, bool loopEnabled);
  static std::string connectionXML(int64_t id, int64_t source, int64_t destination, int64_t scale,
                                   bool inverse);
  static std::string defaultConnectionsXML(int64_t layer);
  static std::string fileReferenceXML(int64_t sampleNum, const std::string& path);
  static std::string instrumentNameXML(const std::string& name);
  static std::string coarseTuneXML(int64_t tune);
  static std::string manufacturerXML(int64_t manufacturer);
  static std::string nameXML(const std::string& name);
  static std::string outputXML(int64_t output);
  static std::string voiceCountXML(int64_t count);
  // `key` is the key line, ready made.
  static std::string realEntryXML(const std::string& key, double value);

  // A real as the document spells it: the shortest text that reads back as
  // the same double, a whole value keeping one decimal place ("20000.0").
  static std::string realText(double value);

  std::string presetXML;
  std::vector<std::string> layers;
  std::vector<std::string> connections;
  std::vector<std::string> envelopes;
  std::vector<std::string> lfos;
  std::vector<std::string> zones;
  std::vector<std::string> fileRefs;
  std::vector<std::string> filters;
};

}  // namespace VoradEri
