/*
 * Forwards test controls to the shared Server and MIDIThread and keeps no state of its own, so
 * what one test sets there stays for the next until it is cleared or reset.
 */
#include "platform/coremidi/Testing.h"

#include "platform/coremidi/MIDIThread.h"
#include "platform/coremidi/Server.h"

namespace platform::coremidi::testing {

void injectFailure(std::string_view function, OSStatus status, int times) {
  Server::shared().injectFailure(function, status, times);
}

void clearFailures() {
  Server::shared().clearFailures();
}

std::vector<Call> calls() {
  return Server::shared().calls();
}

int callCount(std::string_view function) {
  int count = 0;
  // Counts in a copy of the kept record, so calls already dropped or cleared are not included.
  for (const auto& call : calls()) count += call.function == function ? 1 : 0;
  return count;
}

void clearCalls() {
  Server::shared().clearCalls();
}

void setStallSeconds(double seconds) {
  MIDIThread::shared().setStallSeconds(seconds);
}

void flush() {
  MIDIThread::shared().flush();
}

bool isMIDIThread() {
  return MIDIThread::isCurrent();
}

std::vector<std::string> clientNames() {
  return Server::shared().clientNames();
}

std::vector<MIDIPortRef> portsOf(MIDIClientRef client) {
  return Server::shared().portsOf(client);
}

std::vector<MIDIEndpointRef> connectedSources(MIDIPortRef port) {
  return Server::shared().connectedSources(port);
}

bool objectExists(MIDIObjectRef object) {
  return Server::shared().exists(object);
}

void resetServer() {
  Server::shared().reset();
  // The stall bound belongs to the MIDI thread, not the server, so it is put back separately.
  MIDIThread::shared().setStallSeconds(MIDIThread::kStallSeconds);
}

}  // namespace platform::coremidi::testing
