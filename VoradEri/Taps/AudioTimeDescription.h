#pragma once
// The text a time stands for in the taps' log lines: its valid clocks, as
// "<AVAudioTime: host time 123, sample time 0 at 48000 Hz>", or "nil".

#include <optional>
#include <string>

#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

std::string audioTimeDescription(const std::optional<platform::audio::AVAudioTime>& time);

}  // namespace VoradEri
