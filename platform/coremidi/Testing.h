#pragma once
// Test hooks of the MIDI server stand-in: make calls fail, read what was
// called, wait for the MIDI thread, inspect the server and reset it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/coremidi/Types.h"

namespace platform::coremidi::testing {

// The next `times` calls of `function` (e.g. "MIDIPortConnectSource") fail
// with `status` and change nothing; a negative `times` fails every call until
// clearFailures().
void injectFailure(std::string_view function, OSStatus status, int times = 1);
void clearFailures();

// One call of the client interface: the function and the object it was aimed
// at (0 when it has none; the name given, for creations).
struct Call {
  std::string function;
  MIDIObjectRef object = 0;
  std::string name;
  bool operator==(const Call&) const = default;
};
// The latest calls, up to 4096 (older ones are dropped so a long run never
// grows memory), in order.
std::vector<Call> calls();
int callCount(std::string_view function);
void clearCalls();

// MIDI's stall bound (MIDIThread::kStallSeconds) set to `seconds`: a test
// that holds the MIDI thread on purpose stretches it far past its own limit,
// so that a call that waits for the thread is told from a slow machine.
// resetServer() restores it.
void setStallSeconds(double seconds);

// Waits until the MIDI thread has delivered everything queued so far,
// including what those deliveries queued. Not from the MIDI thread itself.
void flush();
// True on the server's MIDI thread (where blocks are called).
bool isMIDIThread();

// Names of the live clients, in creation order.
std::vector<std::string> clientNames();
// Live ports of a client, in creation order.
std::vector<MIDIPortRef> portsOf(MIDIClientRef client);
// Sources a port is connected to.
std::vector<MIDIEndpointRef> connectedSources(MIDIPortRef port);
bool objectExists(MIDIObjectRef object);

// Waits for the MIDI thread, disposes every client (dropping their blocks
// outside any lock), unplugs every simulated device, and restores the first
// references and unique identifiers, the operating-system version and the
// stall bound, and clears failures and the record of calls.
void resetServer();

}  // namespace platform::coremidi::testing
