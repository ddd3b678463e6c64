#include "VoradEri/Nodes/Playback/PlayerNodeWiring.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/audio/engine/AVAudioEngine.h"

namespace VoradEri {

using namespace platform::audio;

void wirePlayerNode(const std::shared_ptr<AVAudioPlayerNode>& playerNode,
                    const std::shared_ptr<AVAudioMixerNode>& mixerNode,
                    std::shared_ptr<const AVAudioFormat> format) {
  AVAudioEngine* engine = mixerNode->engine();
  if (engine == nullptr) {
    Log(OSLog::general(), OSLogType::error, "makeInternalConnections()", "Engine is nil");
    return;
  }
  if (playerNode->engine() == nullptr) engine->attachNode(playerNode);
  if (AVAudioEngine* playerEngine = playerNode->engine()) {
    for (uint32_t bus = 0; bus < playerNode->numberOfOutputs(); ++bus) {
      for (const auto& point : playerEngine->outputConnectionPoints(*playerNode, bus))
        if (point.node == mixerNode) return;
    }
  }
  engine->connect(playerNode, mixerNode, std::move(format));
}

}  // namespace VoradEri
