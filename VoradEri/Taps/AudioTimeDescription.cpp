/*
 * Builds the text from whichever clocks are valid, so a time with only sample time 480 at 48000 Hz
 * reads "<AVAudioTime: sample time 480 at 48000 Hz>", and one with neither reads "<AVAudioTime:
 * invalid>".
 */
#include "VoradEri/Taps/AudioTimeDescription.h"

#include <fmt/format.h>

namespace VoradEri {

std::string audioTimeDescription(const std::optional<platform::audio::AVAudioTime>& time) {
  if (!time) return "nil";
  std::string text = "<AVAudioTime:";
  if (time->isHostTimeValid()) text += fmt::format(" host time {}", time->hostTime());
  if (time->isSampleTimeValid()) {
    if (time->isHostTimeValid()) text += ',';
    text += fmt::format(" sample time {} at {} Hz", time->sampleTime(), time->sampleRate());
  }
  if (!time->isHostTimeValid() && !time->isSampleTimeValid()) text += " invalid";
  return text + ">";
}

}  // namespace VoradEri
