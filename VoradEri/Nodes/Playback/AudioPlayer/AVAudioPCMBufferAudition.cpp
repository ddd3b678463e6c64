#include "VoradEri/Nodes/Playback/AudioPlayer/AVAudioPCMBufferAudition.h"

#include <algorithm>
#include <cmath>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "platform/dispatch/Clock.h"

namespace VoradEri {

void audition(const PCMBuffer& buffer) {
  if (!buffer) return;
  AudioEngine engine;
  auto player = AudioPlayer::make();
  engine.setOutput(player);
  try {
    engine.start();
  } catch (const platform::audio::AudioError& error) {
    Log(OSLog::general(), OSLogType::error, "audition()", error.localizedDescription);
    return;
  }
  player->setBuffer(buffer);
  player->play(std::nullopt);
  const double seconds = buffer->frameCapacity() / buffer->format()->sampleRate();
  // Whole seconds, as an unsigned 32-bit count; a rate that gives no such
  // count (0 or below one frame a second) is held to the largest one.
  const double whole =
      std::isfinite(seconds) ? std::min(std::floor(seconds), 4294967295.0) : 4294967295.0;
  platform::dispatch::sleep(whole);
  engine.avEngine->stop();
  // Drops what is still scheduled, so the player is released with the engine.
  player->stop();
}

}  // namespace VoradEri
