#include "VoradEri/Internals/Engine/AVAudioEngineExtensions.h"

#include <algorithm>
#include <cmath>

#include "VoradEri/Internals/Engine/EngineResetNode.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/accelerate/vDSP.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/dispatch/Clock.h"

namespace VoradEri {

using platform::audio::AudioError;
using platform::audio::AVAudioEngine;
using platform::audio::AVAudioEngineManualRenderingStatus;
using platform::audio::AVAudioMixerNode;
using platform::audio::AVAudioNode;

namespace {

AudioError extensionError(const std::string& message) {
  return {engineExtensionErrorDomain, 1, message};
}

constexpr const char* renderSite =
    "render(to:maximumFrameCount:duration:renderUntilSilent:silenceThreshold:prerender:progress:)";

std::string formatText(const platform::audio::AVAudioFormat& format) {
  return fmt::format("<AVAudioFormat: {} ch, {} Hz, {}>", format.channelCount(),
                     format.sampleRate(), format.isInterleaved() ? "interleaved" : "deinterleaved");
}

}  // namespace

AVAudioEngineManualRenderingStatus renderOfflineRetrying(
    AVAudioEngine& engine, uint32_t frames, platform::audio::AVAudioPCMBuffer& buffer,
    std::optional<AudioError>& error, const std::function<void()>& onRetry) {
  double pause = renderRetryFirstPause;
  for (int attempt = 0;; ++attempt) {
    const auto status = engine.renderOffline(frames, buffer, error);
    if (status != AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext ||
        attempt == renderRetryLimit) {
      return status;
    }
    if (onRetry) onRetry();
    platform::dispatch::clock()->sleepFor(pause);
    pause *= 2;
  }
}

namespace {

// Puts an engine back as the offline render found it, however the render
// ends: out of the manual rendering it entered for the file (back in the
// manual rendering it had, if any), and running again if it ran.
class EngineStateGuard {
 public:
  explicit EngineStateGuard(AVAudioEngine& engine)
      : engine_(engine),
        wasRunning_(engine.isRunning()),
        wasManual_(engine.isInManualRenderingMode()),
        mode_(engine.manualRenderingMode()),
        format_(engine.manualRenderingFormat()),
        maximumFrames_(engine.manualRenderingMaximumFrameCount()) {}
  ~EngineStateGuard() {
    engine_.stop();
    engine_.disableManualRenderingMode();
    std::optional<AudioError> error;
    if (wasManual_) error = engine_.enableManualRenderingMode(mode_, format_, maximumFrames_);
    if (!error && wasRunning_) error = engine_.start();
    if (error) {
      Log(OSLog::general(), OSLogType::error, renderSite,
          "Could not restore the engine after rendering:", error->localizedDescription);
    }
  }
  EngineStateGuard(const EngineStateGuard&) = delete;
  EngineStateGuard& operator=(const EngineStateGuard&) = delete;

 private:
  AVAudioEngine& engine_;
  const bool wasRunning_;
  const bool wasManual_;
  const platform::audio::AVAudioEngineManualRenderingMode mode_;
  const std::shared_ptr<const platform::audio::AVAudioFormat> format_;
  const uint32_t maximumFrames_;
};

// The file's header follows the render a second of audio behind rather than
// after every slice (a seek and two writes each time); up to date again once
// the render ends, however it ends.
class HeaderLag {
 public:
  HeaderLag(platform::audio::AVAudioFile& file, double sampleRate) : file_(file) {
    if (sampleRate >= 1 && sampleRate < 1e7) file_.setHeaderLag(static_cast<uint32_t>(sampleRate));
  }
  ~HeaderLag() { file_.setHeaderLag(0); }
  HeaderLag(const HeaderLag&) = delete;
  HeaderLag& operator=(const HeaderLag&) = delete;

 private:
  platform::audio::AVAudioFile& file_;
};

}  // namespace

void render(AVAudioEngine& engine, platform::audio::AVAudioFile& file, uint32_t maximumFrameCount,
            double duration, bool renderUntilSilent, float silenceThreshold,
            const std::function<void()>& prerender, const std::function<void(double)>& progress) {
  // Every argument is checked before the engine is touched. A length beyond a
  // signed 64-bit frame count (or infinite) is refused rather than wrapped.
  const auto fileFormat = file.processingFormat();
  const double targetFrames = (fileFormat ? fileFormat->sampleRate() : 0.0) * duration;
  if (!(duration >= 0) || !(targetFrames < 9.2e18)) {
    throw extensionError("Seconds needs to be a positive value");
  }
  EngineStateGuard restore(engine);
  if (engine.isRunning()) engine.stop();
  if (auto error = engine.enableManualRenderingMode(
          platform::audio::AVAudioEngineManualRenderingMode::offline, fileFormat,
          maximumFrameCount)) {
    throw *error;
  }
  engine.reset();
  if (auto error = engine.start()) throw *error;
  auto buffer = platform::audio::AVAudioPCMBuffer::make(engine.manualRenderingFormat(),
                                                        engine.manualRenderingMaximumFrameCount());
  if (!buffer) throw extensionError("Couldn't create buffer in renderToFile");
  if (prerender) prerender();
  HeaderLag lag(file, fileFormat ? fileFormat->sampleRate() : 0.0);

  const auto target =
      static_cast<int64_t>(engine.manualRenderingFormat()->sampleRate() * duration);
  const uint32_t channels = buffer->format()->channelCount();
  int silentCount = 0;
  const auto tailLimit =
      target + static_cast<int64_t>(engine.manualRenderingFormat()->sampleRate() *
                                    renderUntilSilentMaximumTail);

  while (true) {
    uint32_t frames = engine.manualRenderingMaximumFrameCount();
    if (!renderUntilSilent) {
      if (file.framePosition() >= target) break;
      frames = static_cast<uint32_t>(
          std::min<int64_t>(buffer->frameCapacity(), target - file.framePosition()));
    }
    std::optional<AudioError> error;
    const auto status = renderOfflineRetrying(engine, frames, *buffer, error, [] {
      Log(OSLog::general(), OSLogType::error, renderSite, "renderToFile cannotDoInCurrentContext");
    });
    if (error) throw *error;
    if (status == AVAudioEngineManualRenderingStatus::success) {
      if (auto writeError = file.write(*buffer)) throw *writeError;
      const double done =
          target > 0 ? std::min(1.0, static_cast<double>(file.framePosition()) / target) : 1.0;
      if (progress) progress(done);
      if (renderUntilSilent && done == 1.0 && buffer->floatChannelData() != nullptr) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c) {
          float rms = 0;
          platform::accelerate::vDSP_rmsqv(buffer->floatChannelData()[c], 1, &rms,
                                           buffer->frameLength());
          sum += std::fabs(rms);
        }
        // A format without channels counts as silent rather than rendering for ever.
        const float mean = channels == 0 ? 0.0f : sum / static_cast<float>(channels);
        if (silenceThreshold > mean) {
          if (++silentCount > 2) break;
        } else {
          silentCount = 0;
        }
        if (file.framePosition() >= tailLimit) {
          Log(OSLog::general(), OSLogType::error, renderSite,
              fmt::format("⚠️ Still not silent {} s past the duration: the render ends there",
                          renderUntilSilentMaximumTail));
          break;
        }
      }
    } else if (status == AVAudioEngineManualRenderingStatus::error ||
               status == AVAudioEngineManualRenderingStatus::insufficientDataFromInputNode ||
               status == AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext) {
      // The last: still refused after every retry.
      throw extensionError("render error");
    } else {
      Log(OSLog::general(), OSLogType::error, renderSite, "Unknown render result:",
          static_cast<int>(status));
      break;
    }
  }
}

std::shared_ptr<AVAudioNode> initializeMixer(AVAudioEngine& engine,
                                             const std::shared_ptr<AVAudioNode>& node) {
  auto mixer = std::dynamic_pointer_cast<AVAudioMixerNode>(node);
  if (!engine.isRunning() || !mixer) return nullptr;
  for (uint32_t bus = 0; bus < mixer->numberOfInputs(); ++bus) {
    if (engine.inputConnectionPoint(*mixer, bus)) return nullptr;
  }
  auto dummy = std::make_shared<EngineResetNode>();
  engine.attachNode(dummy);
  auto format = Settings::audioFormat();
  engine.connect(dummy, mixer, format);
  Log(OSLog::general(), OSLogType::info, "initializeMixer(_:)",
      "⚠️🎚 Added dummy to mixer (" + mixer->description() + " with format",
      format ? formatText(*format) : std::string("nil"));
  return dummy;
}

void disconnectNode(const std::shared_ptr<AVAudioNode>& node,
                    const std::shared_ptr<AVAudioNode>& target) {
  if (!node || !target) return;
  auto* engine = target->engine();
  if (engine == nullptr) return;
  std::optional<std::vector<platform::audio::AVAudioConnectionPoint>> remaining;
  for (uint32_t bus = 0; bus < target->numberOfInputs(); ++bus) {
    auto point = engine->inputConnectionPoint(*target, bus);
    if (point && point->node == node) {
      auto points = engine->outputConnectionPoints(*node, 0);
      std::erase_if(points, [&](const auto& p) { return p.node == target; });
      remaining = std::move(points);
    }
  }
  if (!remaining) return;
  if (remaining->empty()) {
    engine->disconnectNodeOutput(*node);
  } else {
    engine->connect(node, *remaining, 0, Settings::audioFormat());
  }
}

void connectNode(const std::shared_ptr<AVAudioNode>& node,
                 const std::shared_ptr<AVAudioNode>& target,
                 std::shared_ptr<const platform::audio::AVAudioFormat> format) {
  if (!node || !target) return;
  auto* engine = target->engine();
  if (engine == nullptr) return;
  auto points = engine->outputConnectionPoints(*node, 0);
  if (std::any_of(points.begin(), points.end(), [&](const auto& p) { return p.node == target; })) {
    return;
  }
  auto mixer = std::dynamic_pointer_cast<AVAudioMixerNode>(target);
  points.push_back({target, mixer ? mixer->nextAvailableInputBus() : 0});
  engine->connect(node, points, 0, std::move(format));
}

}  // namespace VoradEri
