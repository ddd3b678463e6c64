#pragma once
// A span of musical time, kept in beats together with the sample rate and
// tempo it is measured at.

namespace VoradEri {

struct Duration {
  double beats = 0;
  double sampleRate;  // samples per second
  double tempo;       // beats per minute

  // The sample rate defaults to the library's current one (Settings).
  Duration() : Duration(0) {}
  explicit Duration(double beats);
  Duration(double beats, double sampleRate, double tempo = 60.0);
};

}  // namespace VoradEri
