#pragma once
// Stand-in for the unified system log, NSLog and standard output.
//
// Every line goes through one sink. By default the sink writes unified-log and
// NSLog lines to standard error and `print` lines to standard output; a
// `LogCapture` alive in a test records them instead so assertions can read
// exactly what the code wrote. All functions are safe to call from any thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { debug, info, defaultLevel, error, fault };

std::string_view levelName(Level level);

enum class Channel {
  unified,         // os_log with a subsystem and category
  nslog,           // NSLog
  standardOutput,  // print
};

struct Entry {
  Channel channel = Channel::unified;
  Level level = Level::defaultLevel;
  std::string subsystem;
  std::string category;
  std::string message;
  bool operator==(const Entry&) const = default;
};

// A handle on one subsystem and category of the unified log (os_log_t).
class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void log(Level level, std::string_view message) const;
  void info(std::string_view message) const { log(Level::info, message); }
  void error(std::string_view message) const { log(Level::error, message); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// NSLog: a line in the system log without subsystem or category.
void NSLog(std::string_view message);

// Swift's print: one line on standard output.
void print(std::string_view message);

// Records every entry written while it lives. Captures nest: the newest one
// still alive receives; one may end before a newer one (say on another
// thread), and the next newest alive receives again. Entries are not echoed
// to the real streams unless `echo`.
class LogCapture {
 public:
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  // Messages of one channel, in order.
  std::vector<std::string> messages(Channel channel) const;
  // True when some entry's message contains `text`.
  bool contains(std::string_view text) const;
  void clear();

 private:
  friend void write(Entry entry);
  struct State;
  State* state_;
  bool echo_;
};

// Writes an entry through the sink (what Logger, NSLog and print call).
void write(Entry entry);

}  // namespace platform::log
