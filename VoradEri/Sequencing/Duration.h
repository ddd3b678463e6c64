#pragma once
// A position or a span of musical time, kept in beats together with the
// sample rate and tempo at which it turns into samples and seconds. A plain
// value: equality and order look at `beats` alone, arithmetic works on the
// beats and keeps the left operand's rate and tempo.

#include <cstdint>
#include <string>

namespace VoradEri {

struct Duration {
  double beats = 0;
  double sampleRate;  // samples per second
  double tempo;       // beats per minute

  // The sample rate defaults to the library's current one (Settings), read
  // when the value is made.
  Duration() : Duration(0) {}
  explicit Duration(double beats);
  Duration(double beats, double sampleRate, double tempo = 60.0);
  // `beats` at `tempo`, at the library's current sample rate.
  static Duration atTempo(double beats, double tempo);
  // beats = samples / sampleRate * tempo / 60.
  static Duration fromSamples(int64_t samples, double sampleRate, double tempo = 60.0);
  // beats = seconds / 60 * tempo; the rate plays no part in the beats.
  static Duration fromSeconds(double seconds, double sampleRate, double tempo = 60.0);

  // beats / tempo * 60 * sampleRate, truncated toward zero. A count at or
  // above 2^63 (or not a number) logs "Warning: Samples exceeds the maximum
  // number." and saturates to INT64_MAX; one below -2^63 logs the same
  // warning for the minimum and saturates to INT64_MIN.
  int64_t samples() const;
  // Sets the beats from a sample count at this rate and tempo.
  void setSamples(int64_t samples);
  // The whole-sample count over the rate (so truncated to whole samples).
  double seconds() const;
  double minutes() const;

  // "44100 samples at 44100.0 = 1.0 Beats at 60.0 BPM = 1.0s"
  std::string description() const;

  Duration& operator+=(const Duration& other);
  Duration& operator-=(const Duration& other);
};

Duration operator+(Duration left, const Duration& right);
Duration operator-(Duration left, const Duration& right);
// fmod of the beats: the sign of the left operand; zero beats on the right
// give not-a-number beats.
Duration operator%(Duration left, const Duration& right);
// The beats rounded up to a whole number; rate and tempo kept.
Duration ceil(Duration duration);

// Order by beats; with not-a-number beats only <= and >= hold.
bool operator==(const Duration& left, const Duration& right);
bool operator<(const Duration& left, const Duration& right);
bool operator>(const Duration& left, const Duration& right);
bool operator<=(const Duration& left, const Duration& right);
bool operator>=(const Duration& left, const Duration& right);

}  // namespace VoradEri
