#pragma once
// The file behind a persistent user-defaults domain: its JSON form, strict
// reading, atomic writing and keeping a damaged file aside.
//
// The JSON form is one object whose members are the settings: a Boolean, an
// integer, a double or a text is written as that JSON value; a byte string as
// {"data": "<base64>"}; a double that JSON cannot hold (NaN, ±infinity) as
// {"double": "nan" | "inf" | "-inf"}.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/UserDefaultsValue.h"

namespace platform::foundation {

using DefaultsDomain = std::map<std::string, DefaultsValue, std::less<>>;

struct UserDefaultsFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON text of a domain (members in key order, two-space indent).
std::string encodeDefaultsDomain(const DefaultsDomain& domain);

// Reads the JSON text of a domain. Anything but the form above (invalid JSON,
// a top-level value other than an object, null, arrays, other objects, an
// integer beyond the signed 64-bit range, bad base64) throws
// UserDefaultsFormatError.
DefaultsDomain decodeDefaultsDomain(std::string_view json);

class UserDefaultsFile {
 public:
  explicit UserDefaultsFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  struct LoadResult {
    DefaultsDomain domain;
    // Set when the file exists but could not be read or decoded.
    std::optional<std::string> problem;
  };
  // A missing file reads as the empty domain, without a problem.
  LoadResult load() const;

  // Replaces the file with the domain's JSON: written to a temporary file in
  // the same folder, flushed to disk, then renamed over the old one, so a crash
  // leaves either the old or the new file whole. Creates missing folders.
  // Answers the reason on failure, none on success.
  std::optional<std::string> write(const DefaultsDomain& domain) const;

  // Renames the file to the first free name among "<path>.corrupt",
  // "<path>.corrupt-1", ...; answers that name, or the reason it failed.
  struct KeptAside {
    std::optional<std::filesystem::path> aside;
    std::string error;
  };
  KeptAside keepAside() const;

 private:
  std::filesystem::path path_;
};

}  // namespace platform::foundation
