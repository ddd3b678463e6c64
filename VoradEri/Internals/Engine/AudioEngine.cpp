#include "VoradEri/Internals/Engine/AudioEngine.h"

#include <cmath>

#include <fmt/format.h>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/Internals/Engine/AVAudioEngineExtensions.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Hardware/AVAudioEngineDevices.h"
#include "VoradEri/Internals/Hardware/DeviceUtils.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/foundation/Bundle.h"

namespace VoradEri {

using platform::audio::AudioError;
using platform::audio::AVAudioPCMBuffer;

namespace {

constexpr uint32_t testSliceFrames = 1024;

// Frames of `seconds` at the shared rate, truncated; none when that is not
// a frame count a platform buffer can hold.
std::optional<uint32_t> framesOf(double seconds) {
  const double frames = std::trunc(Settings::sampleRate() * seconds);
  if (!(frames >= 0 && frames <= 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(frames);
}

}  // namespace

AudioEngine::InputNode::InputNode(float volume, std::optional<std::string> name)
    : Mixer(volume, std::move(name)) {}

void AudioEngine::InputNode::connectEngineInput(AudioEngine& engine) {
  auto& hardware = engine.avEngine->inputNode();
  const auto format = hardware.inputFormat(0);
  Settings::setAudioFormat(
      platform::audio::AVAudioFormat::standardFormat(format ? format->sampleRate() : 0, 2));
  engine.avEngine->attachNode(avAudioNode());
  engine.avEngine->connect(hardware.shared_from_this(), avAudioNode(), nullptr);
}

AudioEngine::AudioEngine()
    : avEngine(std::make_shared<platform::audio::AVAudioEngine>()),
      input_(std::make_shared<InputNode>(1.0f)) {}

std::shared_ptr<AudioEngine::InputNode> AudioEngine::input() {
  auto bundle = platform::foundation::Bundle::main();
  if (!bundle || !bundle->stringForInfoKey("NSMicrophoneUsageDescription")) {
    Log(OSLog::general(), OSLogType::error, "input",
        "To use the microphone, you must include the NSMicrophoneUsageDescription in your "
        "Info.plist");
    return nullptr;
  }
  if (input_->isNotConnected) {
    input_->connectEngineInput(*this);
    input_->isNotConnected = false;
  }
  return input_;
}

void AudioEngine::setOutput(std::shared_ptr<Node> output) {
  auto previous = std::move(output_);
  output_ = std::move(output);
  outputChanged(previous, output_);
}

void AudioEngine::outputChanged(const std::shared_ptr<Node>& previous,
                                const std::shared_ptr<Node>& output) {
  const bool wasRunning = avEngine->isRunning();
  if (wasRunning) avEngine->stop();
  auto outputNode = avEngine->outputNode().shared_from_this();

  if (previous) {
    if (mainMixerNode_) {
      mainMixerNode_->forgetInput(previous.get());
      disconnectNode(previous->avAudioNode(), mainMixerNode_->avAudioNode());
    }
    previous->detach();
    disconnectNode(previous->avAudioNode(), outputNode);
  }
  if (output) {
    avEngine->attachNode(output->avAudioNode());
    if (mainMixerNode_) {
      const double mixerRate = mainMixerNode_->avAudioNode()->outputFormat(0)->sampleRate();
      const double rate = Settings::sampleRate();
      if (!(mixerRate == rate)) {
        Log(OSLog::general(), OSLogType::info, "output",
            "Sample Rate has changed, creating new mainMixerNode at", rate);
        removeMainMixerNode();
      }
    }
    makeMainMixerNode();
    if (mainMixerNode_) {
      mainMixerNode_->addInput(output);
      mainMixerNode_->makeAVConnections();
    }
  }
  if (wasRunning) {
    try {
      start();
    } catch (const AudioError& error) {
      // The output change itself succeeded; the engine stays stopped, and
      // the log says why.
      Log(OSLog::general(), OSLogType::error, "output",
          "🛑 Error: the engine could not start again after the output change:",
          error.localizedDescription);
    }
  }
}

void AudioEngine::makeMainMixerNode() {
  if (mainMixerNode_) return;
  auto mixer = std::make_shared<Mixer>(1.0f, "VoradEri Engine Mixer");
  avEngine->attachNode(mixer->avAudioNode());
  avEngine->connect(mixer->avAudioNode(), avEngine->outputNode().shared_from_this(),
                    Settings::audioFormat());
  mainMixerNode_ = std::move(mixer);
}

void AudioEngine::removeMainMixerNode() {
  if (!mainMixerNode_) return;
  auto mixer = std::move(mainMixerNode_);
  disconnectNode(mixer->avAudioNode(), avEngine->outputNode().shared_from_this());
  mixer->removeAllInputs();
  mixer->detach();
}

void AudioEngine::rebuildGraph() {
  if (output_) output_->disconnectInputs();
  setOutput(output_);
}

void AudioEngine::start() {
  if (!output_) {
    Log(OSLog::general(), OSLogType::info, "start()",
        "🛑 Error: Attempt to start engine with no output.");
    return;
  }
  // The device's period (its I/O buffer) is the library's buffer length.
  if (auto unit = avEngine->outputNode().audioUnit()) {
    const uint32_t frames = samplesCount(Settings::bufferLength());
    platform::audio::AudioUnitSetProperty(*unit, platform::audio::kAudioDevicePropertyBufferFrameSize,
                                          platform::audio::kAudioUnitScope_Global, 0, &frames,
                                          sizeof frames);
  }
  if (auto error = avEngine->start()) throw *error;
}

void AudioEngine::stop() {
  avEngine->stop();
}

void AudioEngine::pause() {
  avEngine->pause();
}

std::shared_ptr<AVAudioPCMBuffer> AudioEngine::startTest(double totalDuration) {
  const auto frames = framesOf(totalDuration);
  avEngine->reset();
  auto error = avEngine->enableManualRenderingMode(
      platform::audio::AVAudioEngineManualRenderingMode::offline, Settings::audioFormat(),
      testSliceFrames);
  if (!error) error = avEngine->start();
  if (error) {
    Log(OSLog::general(), OSLogType::info, "startTest(totalDuration:)",
        "🛑 Start Test Error: " + error->localizedDescription);
  }
  if (output_) output_->touchLastRenderTime();
  if (!frames) {
    Log(OSLog::general(), OSLogType::error, "startTest(totalDuration:)",
        "🛑 Error: duration out of range:", totalDuration);
    return nullptr;
  }
  // A buffer for no frames still needs room for one; it stays empty.
  return AVAudioPCMBuffer::make(avEngine->manualRenderingFormat(), std::max<uint32_t>(*frames, 1));
}

std::shared_ptr<AVAudioPCMBuffer> AudioEngine::render(double duration) {
  const auto frames = framesOf(duration);
  if (!frames) {
    Log(OSLog::general(), OSLogType::error, "render(duration:)",
        "🛑 Error: duration out of range:", duration);
    return nullptr;
  }
  const int64_t target = avEngine->manualRenderingSampleTime() + *frames;
  auto format = avEngine->manualRenderingFormat();
  auto result = AVAudioPCMBuffer::make(format, std::max<uint32_t>(*frames, 1));
  auto slice = AVAudioPCMBuffer::make(format, testSliceFrames);
  if (!result || !slice) return nullptr;
  while (avEngine->manualRenderingSampleTime() < target) {
    const auto wanted = static_cast<uint32_t>(
        std::min<int64_t>(target - avEngine->manualRenderingSampleTime(), testSliceFrames));
    std::optional<AudioError> error;
    const int64_t before = avEngine->manualRenderingSampleTime();
    const auto status = renderOfflineRetrying(*avEngine, wanted, *slice, error);
    if (error) {
      Log(OSLog::general(), OSLogType::info, "render(duration:)",
          "🛑 Could not render offline " + error->localizedDescription);
      break;
    }
    // An engine that does not advance must not hold the loop for ever.
    if (status != platform::audio::AVAudioEngineManualRenderingStatus::success ||
        avEngine->manualRenderingSampleTime() <= before) {
      break;
    }
    append(*result, *slice, 0, slice->frameLength());
  }
  if (result->frameLength() < *frames) {
    Log(OSLog::general(), OSLogType::error, "render(duration:)",
        fmt::format("🛑 Render ended short: {} of {} frames", result->frameLength(), *frames));
  }
  return result;
}

void AudioEngine::renderToFile(platform::audio::AVAudioFile& file, uint32_t maximumFrameCount,
                               double duration, const std::function<void()>& prerender,
                               const std::function<void(double)>& progress) {
  VoradEri::render(*avEngine, file, maximumFrameCount, duration, false, 0.00005f, prerender,
                   progress);
}

Device AudioEngine::device() {
  return Device(getDevice(*avEngine));
}

void AudioEngine::setDevice(const Device& device) {
  VoradEri::setDevice(*avEngine, device.deviceID);
}

std::vector<Device> AudioEngine::inputDevices() {
  std::vector<Device> list;
  for (auto id : devices()) {
    if (inputChannels(id) >= 1) list.emplace_back(id);
  }
  return list;
}

std::vector<Device> AudioEngine::outputDevices() {
  std::vector<Device> list;
  for (auto id : devices()) {
    if (outputChannels(id) >= 1) list.emplace_back(id);
  }
  return list;
}

std::vector<Device> AudioEngine::allDevices() {
  std::vector<Device> list;
  for (auto id : devices()) list.emplace_back(id);
  return list;
}

std::string AudioEngine::connectionTreeDescription() const {
  if (!mainMixerNode_) return connectionTreePrefix() + "mainMixerNode is nil";
  std::string text = mainMixerNode_->connectionTreeDescription("");
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace VoradEri
