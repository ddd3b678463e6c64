#include "VoradEri/Internals/ErrorHandling/Log.h"

#include <cmath>

#include "VoradEri/Internals/Settings/Settings.h"

namespace VoradEri {

// Never released: a record written while the process ends still finds its category.
const platform::log::Logger& OSLog::general() {
  static const auto* logger = new platform::log::Logger(std::string(logSubsystem), "general");
  return *logger;
}

const platform::log::Logger& OSLog::midi() {
  static const auto* logger = new platform::log::Logger(std::string(logSubsystem), "midi");
  return *logger;
}

const platform::log::Logger& OSLog::settings() {
  static const auto* logger = new platform::log::Logger(std::string(logSubsystem), "settings");
  return *logger;
}

const platform::log::Logger& OSLog::fileHandling() {
  static const auto* logger = new platform::log::Logger(std::string(logSubsystem), "fileHandling");
  return *logger;
}

namespace detail {

bool loggingEnabled() {
  return Settings::loggingEnabled();
}

void writeRecord(const platform::log::Logger& log, OSLogType type, const LogSite& site,
                 std::string_view message) {
  std::string_view fileName = site.file;
  if (auto slash = fileName.rfind('/'); slash != std::string_view::npos) {
    fileName.remove_prefix(slash + 1);
  }
  // The location stands twice: at the head of the record and again after it.
  std::string record = fmt::format("{}:{}:{}:{}", fileName, site.function, site.line, message);
  log.log(type, fmt::format("{} ({}:{}:{})", record, fileName, site.function, site.line));
}

std::string describeFloating(double value, std::string text) {
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace detail

std::string pointerAddressString(const void* object) {
  return fmt::format("0x{:016x}", reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace VoradEri
