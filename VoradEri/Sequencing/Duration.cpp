#include "VoradEri/Sequencing/Duration.h"

#include "VoradEri/Internals/Settings/Settings.h"

namespace VoradEri {

Duration::Duration(double beats) : Duration(beats, Settings::sampleRate()) {}

Duration::Duration(double beats, double sampleRate, double tempo)
    : beats(beats), sampleRate(sampleRate), tempo(tempo) {}

}  // namespace VoradEri
