#pragma once
// The version check: the latest version's document on the version server,
// the running version, and how the two compare given the version the user
// chose to skip. Every operation blocks its thread while it fetches; the
// application calls them on the main thread.

#include <optional>
#include <string>

namespace Brindlemoor {

// The version server's endpoint (GET, ASCII JSON).
inline constexpr const char* versionCheckURL =
    "https://www.marrowfield.com/brindlemoor-version-check";

// The document {"version": text, "releaseNotes": text}.
struct LatestVersionInfo {
  std::string version;
  std::string releaseNotes;
  bool operator==(const LatestVersionInfo&) const = default;
};

// Decodes the document: one JSON object with both members as text (other
// members are ignored). None otherwise.
std::optional<LatestVersionInfo> decodeLatestVersionInfo(const std::string& text);

// Fetches and decodes the document; logs "Unable to reach server for latest
// version info" or "Error parsing version info JSON" and answers none on failure.
std::optional<LatestVersionInfo> fetchLatestVersionInfo();

// CFBundleShortVersionString of the main bundle, when it is text.
std::optional<std::string> currentAppVersion();

enum class VersionComparison {
  upToDate = 0,         // the fetched version equals the running one
  updateAvailable = 1,  // it differs and is not skipped
  skipped = 2,          // it differs and the user skipped it
  failed = 3,           // no document or no running version
};

// Whether the fetched version is the one the user skipped: only a non-empty
// skipped version skips, and it must equal the fetched one as text or, when
// both are whole decimal numbers, as numbers (1.6 and 1.60).
bool versionCountsAsSkipped(const std::string& fetched, const std::string& skippingVersion);

// Fetches, compares with the running version and the setting
// `skippingVersion`, logs the outcome and answers it.
VersionComparison compareVersions();

}  // namespace Brindlemoor
