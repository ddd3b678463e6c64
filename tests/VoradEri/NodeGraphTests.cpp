/*
 * Tests how nodes wire themselves into an AVAudioEngine, starting from one attached node and
 * working down through its inputs. makeAVConnections attaches and connects the tree below that
 * node, and disconnectInputs and detach take it apart again. Since nodes hold their inputs by
 * shared pointer, one node can feed several others, or even reach itself, and the passes have to
 * cope with both. The tests compare the engine's connections with the tree and look in the log for
 * refusals.
 */
#include <gtest/gtest.h>

#include "NodeTestSupport.h"
#include "VoradEri/Nodes/Mixing/Mixer.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace VoradEri::testing;
using platform::audio::AVAudioConnectionPoint;
using platform::audio::AVAudioEngine;
using platform::log::LogCapture;

namespace {

MIDIEvent event(MIDIBytes bytes) {
  MIDIEvent e;
  e.data = std::move(bytes);
  return e;
}

class NodeGraph : public SharedFormatTest {
 protected:
  AVAudioEngine engine;
};

}  // namespace

TEST_F(NodeGraph, InputsOfAPlainNodeFeedTheirOwnBusesOnceInTheSharedFormat) {
  auto a = std::make_shared<ConstantSource>(0.1f);
  auto b = std::make_shared<ConstantSource>(0.2f);
  // The last argument is the number of input buses, so both inputs get one of their own.
  auto node = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{a, b}, 2);
  auto format = platform::audio::AVAudioFormat::standardFormat(48000, 1);
  Settings::setAudioFormat(format);
  engine.attachNode(node->avAudioNode());
  node->makeAVConnections();
  // The second pass must find the inputs already wired and add nothing, hence two connections and
  // not four.
  node->makeAVConnections();
  EXPECT_EQ(engine.inputConnectionPoint(*node->unit, 0)->node, a->source);
  EXPECT_EQ(engine.inputConnectionPoint(*node->unit, 1)->node, b->source);
  ASSERT_EQ(engine.connections().size(), 2u);
  for (const auto& c : engine.connections()) EXPECT_EQ(c.format, format);
}

TEST_F(NodeGraph, AnInputKeepsItsOtherOutputsWhenItFeedsASecondNode) {
  auto shared = std::make_shared<ConstantSource>(0.1f);
  auto first = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{shared});
  auto second = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{shared});
  engine.attachNode(first->avAudioNode());
  engine.attachNode(second->avAudioNode());
  first->makeAVConnections();
  // Connecting the shared source to the mixer has to add an output point to it; replacing its
  // connections would silence the first node.
  second->makeAVConnections();
  second->makeAVConnections();
  auto points = engine.outputConnectionPoints(*shared->source, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], (AVAudioConnectionPoint{first->unit, 0}));
  EXPECT_EQ(points[1], (AVAudioConnectionPoint{second->mixerAU(), 0}));
}

TEST_F(NodeGraph, InputsOfAnotherEngineEndThePassKeepingEarlierInputs) {
  AVAudioEngine other;
  auto early = std::make_shared<ConstantSource>(0.1f);
  auto foreign = std::make_shared<ConstantSource>(0.2f);
  auto late = std::make_shared<ConstantSource>(0.3f);
  // A node belongs to one engine at a time, so this makes the second of the mixer's three inputs
  // impossible to connect.
  other.attachNode(foreign->avAudioNode());
  auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{early, foreign, late});
  engine.attachNode(mixer->avAudioNode());
  LogCapture capture;
  mixer->makeAVConnections();
  EXPECT_TRUE(capture.contains("🛑 Error: Attempt to connect nodes from different engines."));
  EXPECT_EQ(early->source->engine(), &engine);
  EXPECT_EQ(foreign->source->engine(), &other);
  // The pass stops at the foreign input: early is attached and connected, and late is never
  // reached, so it has no engine.
  EXPECT_EQ(late->source->engine(), nullptr);
  EXPECT_EQ(engine.connections().size(), 1u);
}

TEST_F(NodeGraph, InternalConnectionsComeFirstAttachedOrNot) {
  auto loose = std::make_shared<WiredNode>();
  // Internal wiring is run even though this node is in no engine.
  loose->makeAVConnections();
  EXPECT_EQ(loose->internalConnections, 1);

  auto wired = std::make_shared<WiredNode>();
  auto root = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{wired});
  engine.attachNode(root->avAudioNode());
  root->makeAVConnections();
  EXPECT_EQ(wired->internalConnections, 1);
  // An input's own unit is attached to the engine of the node it feeds.
  EXPECT_EQ(wired->unit->engine(), &engine);
}

TEST_F(NodeGraph, DetachAndDisconnectUndoAWholeTree) {
  auto source = std::make_shared<ConstantSource>(0.1f);
  auto effect = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{source});
  auto root = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{effect});
  engine.attachNode(root->avAudioNode());
  root->makeAVConnections();
  ASSERT_EQ(engine.connections().size(), 2u);
  // Cuts the links at both levels, source to effect and effect to root, but leaves the nodes for
  // detach() to release.
  root->disconnectInputs();
  EXPECT_TRUE(engine.connections().empty());
  root->detach();
  for (auto node : {root->avAudioNode(), effect->avAudioNode(), source->avAudioNode()}) {
    EXPECT_EQ(node->engine(), nullptr);
  }
}

TEST_F(NodeGraph, ConnectionTreeShowsTypesNamesAndDepth) {
  auto source = std::make_shared<ConstantSource>(0.1f);
  auto effect = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{source});
  Mixer mixer(std::vector<std::shared_ptr<Node>>{effect}, "Main");
  // Each level down is indented by one more space. A node without a name of its own shows just its
  // type.
  EXPECT_EQ(mixer.connectionTreeDescription(),
            "VoradEri | ↳Mixer(\"Main\")\n"
            "VoradEri |  ↳TestEffect\n"
            "VoradEri |   ↳ConstantSource");
  EXPECT_EQ(source->connectionTreeDescription(), "VoradEri | ↳ConstantSource");
}

TEST_F(NodeGraph, ATreeThatHoldsItselfEndsEveryPass) {
  auto loop = std::make_shared<TestEffect>();
  auto middle = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{loop});
  // The ring goes loop, middle, loop, and as it is made of shared pointers it would keep itself
  // alive. Every walk over the inputs has to notice a node it is already inside, or it would
  // recurse without end.
  loop->inputs = {middle};
  engine.attachNode(loop->avAudioNode());
  LogCapture capture;
  loop->makeAVConnections();
  EXPECT_TRUE(capture.contains("cycle is not followed"));
  EXPECT_EQ(engine.connections().size(), 1u);  // middle feeds loop; loop cannot feed middle
  // Each node appears once: the description stops where loop would come round again.
  EXPECT_EQ(loop->connectionTreeDescription(), "VoradEri | ↳TestEffect\nVoradEri |  ↳TestEffect");
  // These three calls have nothing to compare; the point is that they return.
  loop->touchLastRenderTime();
  loop->disconnectInputs();
  loop->detach();
  loop->inputs.clear();  // lets the two nodes go
}

TEST_F(NodeGraph, BypassResetAndMIDIReachTheUnit) {
  auto node = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{}, 1, true);
  EXPECT_TRUE(node->isStarted());
  // Stopping an effect is the same as bypassing it, so started and bypassed are opposites here.
  node->stop();
  EXPECT_TRUE(node->bypassed());
  EXPECT_FALSE(node->isStarted());
  node->start();
  EXPECT_TRUE(node->isStarted());

  node->reset();
  EXPECT_EQ(node->unit->auAudioUnit()->resetCount(), 1);

  node->scheduleMIDIEvent(event({0x90, 60, 100}), 10);
  // This offset is too large for a signed sample time. It is capped at INT64_MAX before the
  // immediate-time base is added, where a plain conversion would give -1.
  node->scheduleMIDIEvent(event({0x80, 60, 0}), UINT64_MAX);
  auto events = node->unit->auAudioUnit()->scheduledMIDIEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].time, platform::audio::AUEventSampleTimeImmediate + 10);
  EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
  EXPECT_EQ(events[1].time, platform::audio::AUEventSampleTimeImmediate + INT64_MAX);

  auto deaf = std::make_shared<TestEffect>();
  deaf->scheduleMIDIEvent(event({0x90, 60, 100}));  // no MIDI block: nothing
}

TEST_F(NodeGraph, AnInputBeyondTheNodesBusesIsRefusedAndLogged) {
  auto a = std::make_shared<ConstantSource>(0.1f);
  auto b = std::make_shared<ConstantSource>(0.2f);
  // With a single bus, a takes bus 0 and b has nowhere to go; the refusal is logged and the
  // connection already made stays.
  auto node = std::make_shared<TestEffect>(std::vector<std::shared_ptr<Node>>{a, b}, 1);
  engine.attachNode(node->avAudioNode());
  LogCapture capture;
  node->makeAVConnections();
  EXPECT_TRUE(capture.contains("🛑 Error: The engine refused to connect <AVAudioSourceNode: "));
  EXPECT_EQ(engine.connections().size(), 1u);
}
