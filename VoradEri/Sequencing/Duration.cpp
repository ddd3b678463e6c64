#include "VoradEri/Sequencing/Duration.h"

#include <cmath>
#include <limits>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"

namespace VoradEri {

namespace {

std::string numberText(double value) {
  std::string text;
  detail::describe(text, value);
  return text;
}

}  // namespace

Duration::Duration(double beats) : Duration(beats, Settings::sampleRate()) {}

Duration::Duration(double beats, double sampleRate, double tempo)
    : beats(beats), sampleRate(sampleRate), tempo(tempo) {}

Duration Duration::atTempo(double beats, double tempo) {
  return Duration(beats, Settings::sampleRate(), tempo);
}

Duration Duration::fromSamples(int64_t samples, double sampleRate, double tempo) {
  return Duration(static_cast<double>(samples) / sampleRate * tempo / 60, sampleRate, tempo);
}

Duration Duration::fromSeconds(double seconds, double sampleRate, double tempo) {
  return Duration(seconds / 60 * tempo, sampleRate, tempo);
}

int64_t Duration::samples() const {
  const double count = beats / tempo * 60 * sampleRate;
  // 2^63 is exact in a double; casting anything at or beyond it is undefined.
  constexpr double limit = 9223372036854775808.0;
  if (std::isnan(count) || count >= limit) {
    Log(OSLog::general(), OSLogType::info, "samples",
        "Warning: Samples exceeds the maximum number.");
    return std::numeric_limits<int64_t>::max();
  }
  if (count < -limit) {
    Log(OSLog::general(), OSLogType::info, "samples",
        "Warning: Samples exceeds the minimum number.");
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(count);
}

void Duration::setSamples(int64_t samples) {
  beats = static_cast<double>(samples) / sampleRate / 60 * tempo;
}

double Duration::seconds() const {
  return static_cast<double>(samples()) / sampleRate;
}

double Duration::minutes() const {
  return static_cast<double>(samples()) / sampleRate / 60;
}

std::string Duration::description() const {
  return std::to_string(samples()) + " samples at " + numberText(sampleRate) + " = " +
         numberText(beats) + " Beats at " + numberText(tempo) + " BPM = " + numberText(seconds()) +
         "s";
}

Duration& Duration::operator+=(const Duration& other) {
  beats += other.beats;
  return *this;
}

Duration& Duration::operator-=(const Duration& other) {
  beats -= other.beats;
  return *this;
}

Duration operator+(Duration left, const Duration& right) {
  return left += right;
}

Duration operator-(Duration left, const Duration& right) {
  return left -= right;
}

Duration operator%(Duration left, const Duration& right) {
  left.beats = std::fmod(left.beats, right.beats);
  return left;
}

Duration ceil(Duration duration) {
  duration.beats = std::ceil(duration.beats);
  return duration;
}

bool operator==(const Duration& left, const Duration& right) {
  return left.beats == right.beats;
}

bool operator<(const Duration& left, const Duration& right) {
  return left.beats < right.beats;
}

bool operator>(const Duration& left, const Duration& right) {
  return left.beats > right.beats;
}

bool operator<=(const Duration& left, const Duration& right) {
  return !(left.beats > right.beats);
}

bool operator>=(const Duration& left, const Duration& right) {
  return !(right.beats > left.beats);
}

}  // namespace VoradEri
