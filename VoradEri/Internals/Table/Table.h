#pragma once
// One cycle of a waveform as 32-bit float samples: the wavetable an
// oscillator reads. Built in one of the shapes of TableType with a phase
// offset, from samples, or from an audio file's first channel; then changed
// like a list of samples or by the additive-synthesis and processing
// operations.
//
// Indices and ranges outside 0 ... count are refused with std::out_of_range.
// A table is used by one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "VoradEri/Internals/Table/TableType.h"
#include "platform/audio/files/AVAudioFile.h"

namespace VoradEri {

class Table {
 public:
  // `count` samples of the shape; the phase is stored unclamped.
  explicit Table(TableType type = TableType::Kind::sine, float phase = 0, size_t count = 4096);
  // The samples as given; type custom; the phase unclamped.
  Table(std::vector<float> content, float phase);
  // The first channel of the whole file; type sine. None when the file
  // cannot be read into float samples.
  static std::shared_ptr<Table> fromFile(platform::audio::AVAudioFile& file);
  static std::shared_ptr<Table> fromURL(const std::string& url);

  const std::vector<float>& content() const { return content_; }
  void setContent(std::vector<float> content) { content_ = std::move(content); }
  float phase() const { return phase_; }
  // Clamped to 0 ... 1 (not a number stores 0).
  void setPhase(float phase);
  const TableType& type() const { return type_; }

  size_t startIndex() const { return 0; }
  size_t endIndex() const { return content_.size(); }
  size_t count() const { return content_.size(); }
  float& operator[](size_t index);
  float operator[](size_t index) const;
  std::vector<float> subrange(size_t begin, size_t end) const;
  // Replaces [begin, end) with `samples`; the table's length changes with it.
  void replaceSubrange(size_t begin, size_t end, const std::vector<float>& samples);
  void swapAt(size_t i, size_t j);
  std::vector<float>::const_iterator begin() const { return content_.begin(); }
  std::vector<float>::const_iterator end() const { return content_.end(); }

  // count × phase, truncated; 0 when that is not a finite number.
  long long phaseOffset() const;

  void fillTriangle();
  void fillSquare();
  void fillHarmonic(const std::vector<float>& partials);
  void fillPositiveTriangle();
  void fillPositiveSquare();
  void fillZero();

  // Additive synthesis: resets the phase to 0, optionally clears, then adds
  // sine harmonics 1 ... harmonicCount with the shape's amplitudes.
  void sawtooth(int harmonicCount, bool clear = true);
  void square(int harmonicCount, bool clear = true);
  void triangle(int harmonicCount, bool clear = true);
  // A band-limited pulse of `width` (fraction of the cycle) from cosines.
  void pulse(int harmonicCount, float width);

  // (minimum, maximum, largest magnitude); (999999, −999999, −1) when empty.
  std::tuple<float, float, float> extremes() const;
  // Scales the samples to a largest magnitude of 1 when it is above 1e-6;
  // logs the outcome either way.
  void normalize();
  void reverse();
  void invert();
  // The square root of the summed squared differences, over the count; not
  // a number for an empty table or an `other` shorter than this one.
  float distance(const Table& other) const;

 private:
  void fill(TableType::Kind kind);
  size_t checked(size_t index) const;

  std::vector<float> content_;
  float phase_ = 0;
  TableType type_;
};

}  // namespace VoradEri
