/*
 * Drives Mixer through a live AVAudioEngine and reads the results back from the engine and the
 * platform mixer node. The mixer's own node is attached first in the wiring tests, because
 * addInput makes its connections in the engine that node belongs to. Later checks compare the
 * mixer's input list with the engine's connection points, so the two views have to agree after
 * adding and removing. Refused input shows up as a log message with the input list unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "NodeTestSupport.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Nodes/Mixing/Mixer.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace VoradEri::testing;
using platform::audio::AVAudioEngine;
using platform::log::LogCapture;

TEST(Mixer, NamesItselfByItsAddressUnlessNamed) {
  Mixer a;
  Mixer b;
  EXPECT_NE(a.name(), b.name());
  EXPECT_EQ(a.name(), pointerAddressString(&a));
  EXPECT_EQ(Mixer(1.0f, "Bus").name(), "Bus");
}

TEST(Mixer, VolumeAndPanAreClampedAndReachThePlatformMixer) {
  struct Case {
    float written, volume;
  };
  for (auto [written, expected] :
       {Case{-0.5f, 0}, Case{2.0f, 2.0f}, Case{NAN, 2.0f}, Case{INFINITY, 2.0f}}) {
    // The mixer is static so that the cases run on one object in order: -0.5 is clamped to 0, 2.0
    // is stored, and NAN and INFINITY then leave that 2.0 in place. Reordering the cases changes
    // the expected values.
    static Mixer mixer;
    mixer.setVolume(written);
    EXPECT_EQ(mixer.volume(), expected) << written;
    EXPECT_EQ(mixer.mixerAU()->outputVolume(), expected);
  }
  Mixer silent(-1.0f);
  EXPECT_FALSE(silent.isStarted());

  Mixer mixer;
  mixer.setPan(3);
  EXPECT_EQ(mixer.pan(), 1.0f);
  mixer.setPan(-3);
  EXPECT_EQ(mixer.pan(), -1.0f);
  // NaN is ignored rather than clamped, so the -1 left by the previous call stays.
  mixer.setPan(NAN);
  EXPECT_EQ(mixer.pan(), -1.0f);
  EXPECT_EQ(mixer.mixerAU()->pan(), -1.0f);
}

TEST(Mixer, AddingWiresEachNewInputToTheNextBusOnce) {
  AVAudioEngine engine;
  Mixer mixer;
  engine.attachNode(mixer.avAudioNode());
  auto a = std::make_shared<ConstantSource>(0.1f);
  auto b = std::make_shared<ConstantSource>(0.2f);
  mixer.addInput(a);
  mixer.addInput(b);
  LogCapture capture;
  mixer.addInput(a);
  EXPECT_TRUE(capture.contains("🛑 Error: Node is already connected to Mixer."));
  EXPECT_EQ(mixer.inputs().size(), 2u);
  EXPECT_EQ(engine.inputConnectionPoint(*mixer.mixerAU(), 0)->node, a->source);
  EXPECT_EQ(engine.inputConnectionPoint(*mixer.mixerAU(), 1)->node, b->source);
  EXPECT_EQ(engine.connections().size(), 2u);
  // Inputs are matched by identity: a second source with the same 0.1 value is not an input.
  EXPECT_FALSE(mixer.hasInput(std::make_shared<ConstantSource>(0.1f)));
}

TEST(Mixer, AMixerCannotBecomeItsOwnInput) {
  auto mixer = std::make_shared<Mixer>();
  // The wrapper already has the mixer as its input, so adding it would close a loop through
  // another node; the check has to look deeper than direct inputs.
  auto wrapper = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{mixer});
  LogCapture capture;
  mixer->addInput(mixer);
  mixer->addInput(wrapper);
  EXPECT_TRUE(mixer->inputs().empty());
  EXPECT_TRUE(capture.contains("Mixer cannot be an input of itself."));
}

TEST(Mixer, FirstInputOfARunningMixerLeavesNoDummyBehind) {
  AVAudioEngine engine;
  Mixer mixer;
  engine.attachNode(mixer.avAudioNode());
  engine.connect(mixer.avAudioNode(), engine.outputNode().shared_from_this(), nullptr);
  ASSERT_FALSE(engine.start());
  LogCapture capture;
  auto source = std::make_shared<ConstantSource>(0.1f);
  mixer.addInput(source);
  engine.stop();
  EXPECT_TRUE(capture.contains("⚠️🎚 Added dummy to mixer (<AVAudioMixerNode: "));
  // A dummy left attached would make this five.
  EXPECT_EQ(engine.attachedNodes().size(), 4u);  // output, input, mixer, source
  EXPECT_EQ(engine.outputConnectionPoints(*source->source, 0).size(), 1u);
}

TEST(Mixer, RemovingTakesInputsOutOfTheMixerOnly) {
  AVAudioEngine engine;
  Mixer mixer;
  Mixer other;
  engine.attachNode(mixer.avAudioNode());
  engine.attachNode(other.avAudioNode());
  auto a = std::make_shared<ConstantSource>(0.1f);
  auto b = std::make_shared<ConstantSource>(0.2f);
  mixer.addInput(a);
  mixer.addInput(b);
  // Source a now feeds two mixers, so removing it from one must cut just that connection and leave
  // the other.
  other.addInput(a);

  mixer.removeInput(std::make_shared<ConstantSource>(0.3f));
  EXPECT_EQ(mixer.inputs().size(), 2u);
  mixer.removeInput(a);
  EXPECT_EQ(mixer.inputs(), std::vector<std::shared_ptr<Node>>{b});
  auto points = engine.outputConnectionPoints(*a->source, 0);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].node, other.mixerAU());

  mixer.removeAllInputs();
  EXPECT_TRUE(mixer.inputs().empty());
  EXPECT_TRUE(engine.outputConnectionPoints(*b->source, 0).empty());
  // Removal cuts the connection but keeps the node attached to the engine.
  EXPECT_EQ(b->source->engine(), &engine);
}

TEST(Mixer, EnsureInputBusCountGrowsTheBusArray) {
  Mixer mixer;
  EXPECT_EQ(mixer.ensureInputBusCount(0), 0);
  EXPECT_EQ(mixer.ensureInputBusCount(8), 8);
  EXPECT_EQ(mixer.mixerAU()->numberOfInputs(), 8u);
  // A count that fits is returned as asked, 4 here, while the array keeps its 8 buses and never
  // shrinks in this sequence. A refused count returns the present size instead.
  EXPECT_EQ(mixer.ensureInputBusCount(4), 4);
  EXPECT_EQ(mixer.mixerAU()->numberOfInputs(), 8u);
  EXPECT_EQ(mixer.ensureInputBusCount(5000), 8);  // beyond what the platform allows
}
