#include "VoradEri/Nodes/Playback/MultiSegmentAudioPlayer/MultiSegmentAudioPlayer.h"

#include <cmath>
#include <limits>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Utilities/AVAudioTimeArithmetic.h"
#include "VoradEri/Nodes/Playback/PlayerNodeWiring.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/HostTime.h"

namespace VoradEri {

using namespace platform::audio;

MultiSegmentAudioPlayer::MultiSegmentAudioPlayer()
    : playerNode_(AVAudioPlayerNode::make()), mixerNode_(AVAudioMixerNode::make()) {}

void MultiSegmentAudioPlayer::play() {
  playerNode_->play();
}

void MultiSegmentAudioPlayer::stop() {
  playerNode_->stop();
}

void MultiSegmentAudioPlayer::playSegments(
    const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments, double referenceTime) {
  scheduleSegments(segments, referenceTime);
  playerNode_->play();
}

void MultiSegmentAudioPlayer::scheduleSegments(
    const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments, double referenceTime) {
  constexpr const char* function = "scheduleSegments(_:referenceTime:)";
  for (const auto& segment : segments) {
    if (!segment || !segment->audioFile()) continue;
    const double playbackStart = segment->playbackStartTime();
    const double fileStart = segment->fileStartTime();
    const double fileEnd = segment->fileEndTime();
    if (referenceTime > playbackStart + (fileEnd - fileStart)) continue;

    const AudioTime now = std::make_shared<const AVAudioTime>(machAbsoluteTime());
    AudioTime when = now;
    double offset = fileStart;
    if (playbackStart > referenceTime) {
      when = adding(now, playbackStart - referenceTime);
    } else {
      offset = fileStart + referenceTime - playbackStart;
    }
    const auto file = segment->audioFile();
    const double rate = file->fileFormat()->sampleRate();
    const double startPosition = offset * rate;
    const double endPosition = fileEnd * rate;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!when || !std::isfinite(startPosition) || !std::isfinite(endPosition) ||
        std::fabs(startPosition) >= limit || std::fabs(endPosition) >= limit) {
      Log(OSLog::general(), OSLogType::error, function,
          "Error: segment skipped, its times give no frame position");
      continue;
    }
    const auto startFrame = static_cast<int64_t>(startPosition);
    const auto endFrame = static_cast<int64_t>(endPosition);
    int64_t count = 0;
    if (__builtin_sub_overflow(endFrame, startFrame, &count) || count < 0 ||
        count > std::numeric_limits<uint32_t>::max()) {
      Log(OSLog::general(), OSLogType::error, function,
          "Error: segment skipped, frames to play:", count);
      continue;
    }
    AVAudioPlayerNodeCompletionHandler handler;
    if (auto completion = segment->completionHandler())
      handler = [completion](AVAudioPlayerNodeCompletionCallbackType) { completion(); };
    playerNode_->scheduleSegment(file, startFrame, static_cast<AVAudioFrameCount>(count), when,
                                 AVAudioPlayerNodeCompletionCallbackType::dataConsumed,
                                 std::move(handler));
  }
}

void MultiSegmentAudioPlayer::makeInternalConnections() {
  wirePlayerNode(playerNode_, mixerNode_, nullptr);
}

}  // namespace VoradEri
