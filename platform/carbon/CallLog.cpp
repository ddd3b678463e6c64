/*
 * Keeps a log of calls and, per kind of call, a first-in first-out queue of statuses to answer
 * with. One mutex guards both, and reading the log copies it, so a caller's snapshot does not
 * change as more calls arrive.
 */
#include "platform/carbon/CallLog.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace platform::carbon {
namespace {

struct State {
  std::mutex mutex;
  std::vector<CallRecord> calls;
  std::map<Call, std::deque<OSStatus>> injected;
};

State& state() {
  static auto* s = new State;  // lives for the process
  return *s;
}

}  // namespace

// A count of zero or less queues nothing; later injections line up behind earlier ones.
void CallLog::inject(Call call, OSStatus status, int times) {
  std::lock_guard lock(state().mutex);
  for (int i = 0; i < times; ++i) state().injected[call].push_back(status);
}

std::vector<CallRecord> CallLog::calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

size_t CallLog::count(Call call) {
  std::lock_guard lock(state().mutex);
  return std::count_if(state().calls.begin(), state().calls.end(),
                       [&](const CallRecord& r) { return r.call == call; });
}

void CallLog::clear() {
  std::lock_guard lock(state().mutex);
  state().calls.clear();
  state().injected.clear();
}

// Uses up one status: two queued answer two calls, and the third gets none.
std::optional<OSStatus> CallLog::takeInjected(Call call) {
  std::lock_guard lock(state().mutex);
  auto& queue = state().injected[call];
  if (queue.empty()) return std::nullopt;
  OSStatus status = queue.front();
  queue.pop_front();
  return status;
}

void CallLog::record(const CallRecord& record) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back(record);
}

}  // namespace platform::carbon
