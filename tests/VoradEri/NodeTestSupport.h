#pragma once
// Small nodes for graph tests: a pass-through unit with inputs, a source of a
// constant value, and a node with internal connections; plus a fixture that
// keeps the shared format as it found it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/HasInternalConnections.h"
#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/engine/AVAudioUnit.h"

namespace VoradEri::testing {

// An effect-like unit that passes input bus 0 through.
class TestEffect : public Node {
 public:
  explicit TestEffect(std::vector<std::shared_ptr<Node>> inputs = {}, uint32_t inputBusses = 1,
                      bool acceptsMIDI = false)
      : inputs(std::move(inputs)),
        unit(std::make_shared<platform::audio::AVAudioUnit>(
            platform::audio::AudioComponentDescription{},
            std::make_shared<platform::audio::AUAudioUnit>(inputBusses, false, inputBusses,
                                                           acceptsMIDI))) {}
  std::vector<std::shared_ptr<Node>> connections() const override { return inputs; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return unit; }

  std::vector<std::shared_ptr<Node>> inputs;
  std::shared_ptr<platform::audio::AVAudioUnit> unit;
};

// Plays `value` on every channel.
class ConstantSource : public Node {
 public:
  explicit ConstantSource(float value)
      : source(platform::audio::AVAudioSourceNode::make(
            [value](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
              for (uint32_t c = 0; c < count; ++c) std::fill_n(channels[c], frames, value);
              return platform::audio::noErr;
            })) {}
  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return source; }

  std::shared_ptr<platform::audio::AVAudioSourceNode> source;
};

// Counts its internal connections.
class WiredNode : public TestEffect, public HasInternalConnections {
 public:
  using TestEffect::TestEffect;
  void makeInternalConnections() override { ++internalConnections; }
  int internalConnections = 0;
};

// Restores the shared audio format after each test.
class SharedFormatTest : public ::testing::Test {
 protected:
  ~SharedFormatTest() override { Settings::setAudioFormat(saved_); }

 private:
  Settings::Format saved_ = Settings::audioFormat();
};

}  // namespace VoradEri::testing
