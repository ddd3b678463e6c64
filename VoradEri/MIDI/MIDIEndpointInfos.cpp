#include "VoradEri/MIDI/EndpointInfo.h"
#include "VoradEri/MIDI/MIDI.h"

namespace VoradEri {

namespace cm = platform::coremidi;

namespace {
std::vector<MIDIEndpointRef> withoutPlaceholders(std::vector<MIDIEndpointRef> endpoints) {
  std::erase(endpoints, MIDIEndpointRef{0});
  return endpoints;
}
}  // namespace

std::vector<EndpointInfo> MIDI::endpointInfos(
    const std::function<size_t()>& count, const std::function<MIDIEndpointRef(size_t)>& endpoint) {
  std::vector<EndpointInfo> infos;
  const size_t n = count();
  for (size_t i = 0; i < n; ++i) infos.push_back(EndpointInfo::fromEndpoint(endpoint(i)));
  return infos;
}

std::vector<EndpointInfo> MIDI::destinationInfos() const {
  return endpointInfos(cm::MIDIGetNumberOfDestinations, cm::MIDIGetDestination);
}

std::vector<EndpointInfo> MIDI::sourceInfos() const {
  return endpointInfos(cm::MIDIGetNumberOfSources, cm::MIDIGetSource);
}

std::vector<EndpointInfo> MIDI::virtualOutputInfos() const {
  return VoradEri::endpointInfos(withoutPlaceholders(virtualOutputs()));
}

std::vector<EndpointInfo> MIDI::virtualInputInfos() const {
  return VoradEri::endpointInfos(withoutPlaceholders(virtualInputs()));
}

}  // namespace VoradEri
