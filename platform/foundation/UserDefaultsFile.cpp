#include "platform/foundation/UserDefaultsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/foundation/RegularFile.h"
#include "platform/foundation/UTF16.h"

namespace platform::foundation {

namespace {

using nlohmann::json;

// Settings take a few kilobytes; anything near this is no settings file.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const DefaultsData& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64Alphabet[group & 63] : '=';
  }
  return out;
}

DefaultsData base64Decode(std::string_view text) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return t;
  }();
  if (text.size() % 4 != 0) throw UserDefaultsFormatError("base64 length is not a multiple of 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  DefaultsData out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::size_t at = i + j;
      int digit = 0;
      if (at < text.size() - padding) {
        digit = table[static_cast<unsigned char>(text[at])];
        if (digit < 0) throw UserDefaultsFormatError("invalid base64 character");
      }
      group = group << 6 | static_cast<std::uint32_t>(digit);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  out.resize(out.size() - padding);
  return out;
}

json encodeValue(const DefaultsValue& value) {
  if (auto* flag = value.boolValue()) return *flag;
  if (auto* integer = value.integerValue()) return *integer;
  if (auto* text = value.stringValue()) return *text;
  if (auto* data = value.dataValue()) return json{{"data", base64Encode(*data)}};
  return *value.doubleValue();
}

bool isStorable(const DefaultsValue& value) {
  const double* number = value.doubleValue();
  return !number || std::isfinite(*number);
}

// One member; throws UserDefaultsFormatError naming the setting when it is
// not of the file's form.
DefaultsValue decodeValue(const std::string& key, const json& value) {
  auto fail = [&](std::string_view why) -> UserDefaultsFormatError {
    return UserDefaultsFormatError("setting \"" + key + "\": " + std::string(why));
  };
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw fail("integer out of range");
      }
      return static_cast<std::int64_t>(number);
    }
    case json::value_t::number_float:
      return value.get<double>();
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::object: {
      if (value.size() == 1 && value.contains("data") && value["data"].is_string()) {
        try {
          return base64Decode(value["data"].get_ref<const std::string&>());
        } catch (const UserDefaultsFormatError& e) {
          throw fail(e.what());
        }
      }
      if (value.size() == 1 && value.contains("double")) {
        throw fail(value["double"] == "out of range" ? "a number beyond the range of a double"
                                                     : "a number that is not finite");
      }
      throw fail("unknown object form");
    }
    default:
      throw fail(std::string("unsupported JSON type ") + value.type_name());
  }
}

bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, as JSON writes a number.
bool isJSONNumber(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit << 4 | digit;
  }
  return unit;
}

// Copies the JSON string starting at the quote at `i` to `out`, and answers
// the index after its closing quote. What the parser would refuse the whole
// document for is mended here, so that it costs one text at most: an
// unpaired surrogate escape (what a writer makes of an undecodable byte) or
// a bad escape becomes U+FFFD, and a control character written raw (a tab,
// a NUL) is escaped, keeping the character.
std::size_t copyString(std::string_view text, std::size_t i, std::string& out, bool& mended) {
  out += '"';
  ++i;
  while (i < text.size() && text[i] != '"') {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      mended = true;
      ++i;
    } else if (c != '\\') {
      out += c;
      ++i;
    } else if (i + 1 < text.size() && std::string_view("\"\\/bfnrt").find(text[i + 1]) !=
                                          std::string_view::npos) {
      out.append(text.substr(i, 2));
      i += 2;
    } else if (int unit = escapedUnit(text, i); unit >= 0) {
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = escapedUnit(text, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        out += "\\ufffd";
        mended = true;
      } else {
        out.append(text.substr(i, 6));
      }
      i += 6;
    } else {
      // A backslash that begins no escape (or ends the text).
      out += "\\ufffd";
      mended = true;
      ++i;
    }
  }
  if (i < text.size()) {
    out += '"';
    ++i;
  }
  return i;
}

// The parser refuses a whole document for one number beyond the range of a
// double (1e999): such a number is put in the form the file never holds for
// a finite one, so that its member alone is left out. Texts are mended as
// copyString says. Linear in the text.
std::string readableJSON(std::string_view text, bool& mended) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      i = copyString(text, i, out, mended);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && isNumberByte(text[end])) ++end;
      std::string token(text.substr(i, end - i));
      char* parsed = nullptr;
      double value = std::strtod(token.c_str(), &parsed);
      bool overflows = isJSONNumber(token) && parsed == token.c_str() + token.size() &&
                       std::isinf(value);
      out += overflows ? std::string_view("{\"double\": \"out of range\"}") : std::string_view(token);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string errnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Writes all of `text` to `fd`, retrying short writes.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  auto folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string temporaryPrefix(const std::filesystem::path& path) {
  return path.filename().string() + ".tmp-";
}

// Temporary files of writes that never reached their rename (the process
// ended between the two). Only safe under the file's lock: no write of any
// process is under way then.
void removeStaleTemporaries(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string prefix = temporaryPrefix(path);
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(path), ec)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.size() == prefix.size() + 6) stale.push_back(entry.path());
  }
  for (const auto& file : stale) std::filesystem::remove(file, ec);
}

}  // namespace

std::string encodeDefaultsDomain(const DefaultsDomain& domain) {
  json object = json::object();
  for (const auto& [key, value] : domain) {
    if (isStorable(value)) object[key] = encodeValue(value);
  }
  // Texts are stored as valid UTF-8 already; a key that is not is written
  // with U+FFFD rather than throw out of a write.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

DefaultsDomain decodeDefaultsDomain(std::string_view text, std::vector<std::string>* dropped,
                                    std::vector<std::string>* repaired) {
  std::string readable;
  if (!isValidUTF8(text)) {
    readable = validUTF8(text);
    if (repaired) repaired->push_back("bytes that are not UTF-8, read as U+FFFD");
  } else {
    readable = text;
  }
  bool mended = false;
  std::string parsable = readableJSON(readable, mended);
  if (mended && repaired) {
    repaired->push_back(
        "unpaired surrogates or bad escapes read as U+FFFD, control characters as written");
  }
  json object;
  // Names that read alike (they differ only in what was read as U+FFFD, or
  // not at all): the parser keeps the last member of a name, and the others
  // are named here rather than dropped without a word.
  std::vector<std::string> names;
  std::vector<std::string> repeated;
  const json::parser_callback_t noteNames = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      names.push_back(parsed.get<std::string>());
    }
    return true;
  };
  try {
    object = json::parse(parsable, noteNames);
  } catch (const json::exception& e) {
    throw UserDefaultsFormatError(e.what());
  }
  if (!object.is_object()) throw UserDefaultsFormatError("the top level is not a JSON object");
  if (names.size() != object.size() && repaired) {
    std::sort(names.begin(), names.end());
    for (auto it = names.begin(); (it = std::adjacent_find(it, names.end())) != names.end();) {
      const auto last = std::find_if(it, names.end(), [&](const auto& n) { return n != *it; });
      repaired->push_back(fmt::format(
          "{} settings read as \"{}\" (their names differ only in what was read as U+FFFD, or "
          "not at all); kept the last of them, left out the others",
          last - it, *it));
      it = last;
    }
  }
  DefaultsDomain domain;
  for (const auto& [key, value] : object.items()) {
    try {
      domain.insert_or_assign(key, decodeValue(key, value));
    } catch (const UserDefaultsFormatError& e) {
      if (dropped) dropped->push_back(e.what());
    }
  }
  return domain;
}

UserDefaultsFile::LoadResult UserDefaultsFile::load() const {
  LoadResult result;
  // Only a regular file of a sane size is read: a device, a FIFO or a huge
  // file in its place is set aside like any damaged file.
  auto contents = readRegularFile(path_.string(), kMaxFileBytes);
  if (!contents.bytes) {
    if (contents.error == RegularFileError::notFound) return result;
    result.exists = true;
    result.problem = contents.message;
    return result;
  }
  result.exists = true;
  try {
    result.domain = decodeDefaultsDomain(*contents.bytes, &result.dropped, &result.repaired);
  } catch (const UserDefaultsFormatError& e) {
    result.problem = e.what();
  }
  return result;
}

UserDefaultsFile::Lock::Lock(const UserDefaultsFile& file, double waitSeconds) {
  std::error_code ec;
  auto folder = folderOf(file.path());
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error_ = "cannot create " + folder.string() + ": " + ec.message();
    return;
  }
  std::string lockPath = file.path().string() + ".lock";
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = "cannot open " + lockPath + ": " + errnoText(errno);
    return;
  }
  if (std::isinf(waitSeconds)) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = "cannot lock " + lockPath + ": " + errnoText(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    return;
  }
  // Polled rather than blocking: flock has no time-out of its own.
  // Real time, whatever clock the process's timers follow.
  const auto giveUp = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(waitSeconds));
  double pause = 0.001;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < giveUp) {
      ::usleep(static_cast<useconds_t>(pause * 1e6));
      pause = std::min(pause * 2, 0.05);
      continue;
    }
    busy_ = errno == EWOULDBLOCK;
    error_ = busy_ ? "another process holds " + lockPath + " (waited " +
                       std::to_string(static_cast<int>(waitSeconds * 1000)) + " ms)"
                 : "cannot lock " + lockPath + ": " + errnoText(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

bool UserDefaultsFile::lockTaken() const {
  int fd = ::open((path_.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool taken = result != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return taken;
}

UserDefaultsFile::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<std::string> UserDefaultsFile::write(const DefaultsDomain& domain) const {
  std::error_code ec;
  auto folder = folderOf(path_);
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create " + folder.string() + ": " + ec.message();
  removeStaleTemporaries(path_);

  std::string temporary = (folder / (temporaryPrefix(path_) + "XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    return "cannot create a temporary file in " + folder.string() + ": " + errnoText(errno);
  std::string text;
  try {
    text = encodeDefaultsDomain(domain);
  } catch (const std::exception& e) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return "cannot encode the settings for " + path_.string() + ": " + e.what();
  }
  bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  int writeError = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    if (written) writeError = errno;
    ::unlink(temporary.c_str());
    return "cannot write " + path_.string() + ": " + errnoText(writeError);
  }
  // Make the rename itself durable.
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return std::nullopt;
}

UserDefaultsFile::KeptAside UserDefaultsFile::keepAside() const {
  for (int n = 0;; ++n) {
    std::filesystem::path aside = path_;
    aside += n == 0 ? std::string(".corrupt") : ".corrupt-" + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists(aside, ec) || ec) {
      if (ec) return {std::nullopt, ec.message()};
      continue;
    }
    std::filesystem::rename(path_, aside, ec);
    if (ec) return {std::nullopt, ec.message()};
    return {aside, ""};
  }
}

}  // namespace platform::foundation
