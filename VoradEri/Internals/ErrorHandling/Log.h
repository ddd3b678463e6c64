#pragma once
// The library's one road for diagnostics: `Log` writes a record to the unified
// log on one of the library's four categories, unless `Settings` has logging
// switched off. Callable from any thread (render, tap and MIDI threads
// included); it takes no lock of its own and never fails.
//
//   Log(OSLog::midi(), OSLogType::error, "openInput(uid:)", "Error connecting", name);
//
// writes, on line 52 of MIDI.cpp, "MIDI.cpp:openInput(uid:):52:Error connecting
// <name> (MIDI.cpp:openInput(uid:):52)". The function name is the library's
// own spelling of the operation, with its argument labels; file and line are
// taken from the call site.

#include <concepts>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log/Log.h"

namespace VoradEri {

using OSLogType = platform::log::Level;

// The reverse-DNS subsystem all categories share.
inline constexpr std::string_view logSubsystem = "io.voraderi.VoradEri";

// The category handles, each made once on first use (thread-safe) and kept for
// the life of the process; every call answers the same object.
struct OSLog {
  static const platform::log::Logger& general();
  static const platform::log::Logger& midi();
  static const platform::log::Logger& settings();
  static const platform::log::Logger& fileHandling();
};

#if defined(__clang__) && __clang_major__ < 15
// clang 14 (the fuzz build's compiler) lacks the builtin that libstdc++'s
// std::source_location needs; these builtins name the same call site.
struct LogSourceLocation {
  static constexpr LogSourceLocation current(const char* file = __builtin_FILE(),
                                             unsigned line = __builtin_LINE()) {
    return {file, line};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line() const { return lineNumber; }
  const char* file;
  unsigned lineNumber;
};
#else
using LogSourceLocation = std::source_location;
#endif

// Where a record comes from. Made implicitly from the function-name literal at
// the `Log` call, which fixes file and line at that call.
struct LogSite {
  LogSite(const char* function, LogSourceLocation where = LogSourceLocation::current())
      : file(where.file_name()), function(function), line(static_cast<int>(where.line())) {}
  LogSite(std::string_view file, std::string_view function, int line)
      : file(file), function(function), line(line) {}

  std::string_view file;
  std::string_view function;
  int line;
};

namespace detail {

bool loggingEnabled();
void writeRecord(const platform::log::Logger& log, OSLogType type, const LogSite& site,
                 std::string_view message);
std::string describeFloating(double value, std::string text);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsSmartPointer : std::false_type {};
template <typename T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsSmartPointer<std::unique_ptr<T>> : std::true_type {};

template <typename>
inline constexpr bool alwaysFalse = false;

// The value's own text: absent values are "nil", optionals and pointers to
// describable objects stand for their value, numbers print as the library has
// always printed them (a whole double keeps its ".0").
template <typename T>
void describe(std::string& out, const T& value) {
  if constexpr (std::is_null_pointer_v<T> || std::is_same_v<T, std::nullopt_t>) {
    out += "nil";
  } else if constexpr (IsOptional<T>::value || IsSmartPointer<T>::value) {
    if (value) {
      describe(out, *value);
    } else {
      out += "nil";
    }
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    out += value ? std::string_view(value) : std::string_view("nil");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    out += describeFloating(static_cast<double>(value), fmt::format("{}", value));
  } else if constexpr (requires { value.description(); }) {
    out += value.description();
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else if constexpr (std::is_enum_v<T> && !fmt::is_formattable<T>::value) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (fmt::is_formattable<T>::value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else {
    static_assert(alwaysFalse<T>, "Log items need a textual description");
  }
}

}  // namespace detail

// Writes one record with the items joined by single spaces. When logging is
// off nothing is formatted: the only cost is the caller's own arguments.
template <typename... Items>
void Log(const platform::log::Logger& log, OSLogType type, const LogSite& site,
         const Items&... items) {
  if (!detail::loggingEnabled()) return;
  std::string message;
  bool first = true;
  [[maybe_unused]] auto append = [&](const auto& item) {
    if (!first) message += ' ';
    first = false;
    detail::describe(message, item);
  };
  (append(items), ...);
  detail::writeRecord(log, type, site, message);
}

// The object's address as "0x" and 16 lower-case hex digits; the name of a
// node created without one.
std::string pointerAddressString(const void* object);
template <typename T>
std::string pointerAddressString(const std::shared_ptr<T>& object) {
  return pointerAddressString(static_cast<const void*>(object.get()));
}

}  // namespace VoradEri
