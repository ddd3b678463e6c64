/*
 * Sends each log line to the newest live capture, or to the process's real streams when there is
 * none. Logger, NSLog and print only build an Entry and hand it to write, which picks the receiver
 * under the sink mutex. Captures add themselves to the shared list when constructed and leave it
 * when destroyed. Each capture guards its entries with a mutex of its own, so reading one does not
 * hold up the sink.
 */
#include "platform/log/Log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform::log {

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

namespace {
std::mutex& sinkMutex() {
  // Allocated once and never freed, so logging from destructors that run at program exit still
  // finds a live mutex.
  static auto* m = new std::mutex;
  return *m;
}
// Live captures in order of creation; the last one receives. A capture leaves
// wherever it stands, so captures ending out of order (on several threads)
// never leave a destroyed one receiving.
std::vector<LogCapture*>& liveCaptures() {  // guarded by sinkMutex()
  static auto* captures = new std::vector<LogCapture*>;
  return *captures;
}

void echo(const Entry& e) {
  FILE* stream = e.channel == Channel::standardOutput ? stdout : stderr;
  if (e.channel == Channel::unified) {
    std::fprintf(stream, "[%s:%s] %.*s\n", e.subsystem.c_str(), e.category.c_str(),
                 static_cast<int>(e.message.size()), e.message.data());
  } else {
    std::fprintf(stream, "%.*s\n", static_cast<int>(e.message.size()), e.message.data());
  }
  std::fflush(stream);
}
}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::defaultLevel:
      return "default";
    case Level::error:
      return "error";
    case Level::fault:
      return "fault";
  }
  return "default";
}

void write(Entry entry) {
  // Held for the whole write: lines from several threads do not mix, and the receiver cannot go
  // away meanwhile, because its destructor needs this mutex to leave the list.
  std::lock_guard lock(sinkMutex());
  auto& captures = liveCaptures();
  if (captures.empty()) {
    echo(entry);
    return;
  }
  LogCapture* receiver = captures.back();
  if (receiver->echo_) echo(entry);
  // The order is sink mutex first, then the capture's own. The readers below take only the second,
  // so the two cannot deadlock.
  std::lock_guard stateLock(receiver->state_->mutex);
  receiver->state_->entries.push_back(std::move(entry));
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(Level level, std::string_view message) const {
  write(Entry{Channel::unified, level, subsystem_, category_, std::string(message)});
}

void NSLog(std::string_view message) {
  write(Entry{Channel::nslog, Level::defaultLevel, "", "", std::string(message)});
}

void print(std::string_view message) {
  write(Entry{Channel::standardOutput, Level::defaultLevel, "", "", std::string(message)});
}

LogCapture::LogCapture(bool echo) : state_(new State), echo_(echo) {
  std::lock_guard lock(sinkMutex());
  // Comes last, with state_ and echo_ already set, since another thread may write to this capture
  // as soon as the lock is released.
  liveCaptures().push_back(this);
}

LogCapture::~LogCapture() {
  {
    // Leaving the list waits for a write in progress. Once this block ends no writer can reach the
    // capture, and only then is its state deleted.
    std::lock_guard lock(sinkMutex());
    auto& captures = liveCaptures();
    captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
  }
  delete state_;
}

std::vector<Entry> LogCapture::entries() const {
  // The caller gets a copy, which later writes do not change.
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

std::vector<std::string> LogCapture::messages(Channel channel) const {
  std::vector<std::string> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& e : state_->entries) {
    if (e.channel == channel) out.push_back(e.message);
  }
  return out;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& e : state_->entries) {
    if (e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->entries.clear();
}

}  // namespace platform::log
