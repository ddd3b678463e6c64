#pragma once
// The library's owner of one platform engine. A client builds a tree of
// nodes, makes its root the engine's `output` and starts the engine; the
// engine puts a main mixer ("VoradEri Engine Mixer") between the output and
// the platform output node and rewires whenever the output changes (a change
// of the shared sample rate brings a new main mixer). It offers the hardware
// input as a lazily connected node and renders offline: test buffers, and
// files through the engine extensions.
//
// No lock: set up and change the graph from one thread. Render threads never
// enter this class.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VoradEri/Internals/Hardware/Device.h"
#include "VoradEri/Nodes/Mixing/Mixer.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"

namespace VoradEri {

class AudioEngine {
 public:
  // The hardware input: a mixer fed by the platform input node once first
  // read through `input()`.
  class InputNode : public Mixer {
   public:
    explicit InputNode(float volume = 1.0f, std::optional<std::string> name = std::nullopt);
    // Makes the shared format the hardware input's rate in stereo, attaches
    // this node and connects the platform input node to it.
    virtual void connectEngineInput(AudioEngine& engine);
    bool isNotConnected = true;
  };

  AudioEngine();
  virtual ~AudioEngine() = default;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The platform engine this object owns (shared so a sequencer may hold it).
  const std::shared_ptr<platform::audio::AVAudioEngine> avEngine;
  // The offline slice size offered to clients.
  const uint32_t maximumFrameCount = 1024;

  std::shared_ptr<Mixer> mainMixerNode() const { return mainMixerNode_; }
  // The hardware input, connected on the first read; none (logged, every
  // time) while the main bundle has no "NSMicrophoneUsageDescription".
  std::shared_ptr<InputNode> input();

  std::shared_ptr<Node> output() const { return output_; }
  // Stores the node and rewires: the old output leaves the main mixer and
  // its tree is detached; the new one is attached under the main mixer. A
  // running engine is stopped meanwhile and started again (a failure to
  // restart is dropped).
  void setOutput(std::shared_ptr<Node> output);

  void makeMainMixerNode();
  void removeMainMixerNode();
  // Disconnects the output's whole tree and sets the output again.
  void rebuildGraph();

  // Starts the platform engine; throws its AudioError. Without an output
  // it logs and leaves the engine stopped.
  virtual void start();
  void stop();
  void pause();

  // Resets the platform engine, puts it into offline manual rendering in the
  // shared format with slices of 1024 frames and starts it (failures are
  // logged); answers an empty buffer that holds `totalDuration` seconds.
  std::shared_ptr<platform::audio::AVAudioPCMBuffer> startTest(double totalDuration);
  // Renders `duration` seconds in slices of 1024 frames after `startTest`.
  // A slice refused while another pass holds the engine is tried again a few
  // times; a render error, or a refusal that persists, ends it early with
  // what it had, and a render that ends short is logged. Answers nullptr when the
  // duration is not 0 ... 2^32 − 1 frames or a buffer cannot be made.
  std::shared_ptr<platform::audio::AVAudioPCMBuffer> render(double duration);

  // Renders offline into `file` (see the engine extensions' `render`), not
  // until silent, threshold 0.00005. Throws its AudioError.
  void renderToFile(platform::audio::AVAudioFile& file, uint32_t maximumFrameCount = 4096,
                    double duration = 1.0, const std::function<void()>& prerender = nullptr,
                    const std::function<void(double)>& progress = nullptr);

  // The output unit's device, with its name and channel counts.
  Device device();
  void setDevice(const Device& device);
  // The system's devices with at least one input (output) channel, and all
  // of them, in the hardware's order, each with both counts read.
  static std::vector<Device> inputDevices();
  static std::vector<Device> outputDevices();
  static std::vector<Device> allDevices();

  // The main mixer's tree without its last line break, or
  // "VoradEri | mainMixerNode is nil".
  std::string connectionTreeDescription() const;

 private:
  void outputChanged(const std::shared_ptr<Node>& previous, const std::shared_ptr<Node>& output);

  std::shared_ptr<Mixer> mainMixerNode_;
  const std::shared_ptr<InputNode> input_;
  std::shared_ptr<Node> output_;
};

}  // namespace VoradEri
