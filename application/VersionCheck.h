#pragma once
// The version check: the latest version's document on the version server,
// the running version, and how the two compare given the version the user
// chose to skip. The fetching operations block their thread; the application
// fetches on a worker (fetchLatestVersionInfoInBackground) and compares on
// the main thread, so a slow server never holds the menu, hot keys or MIDI.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Brindlemoor {

// The version server's endpoint (GET, ASCII JSON).
inline constexpr const char* versionCheckURL =
    "https://www.marrowfield.com/brindlemoor-version-check";

// The fetch runs on the main thread: a silent or trickling server may hold
// the application this long at most, and the document is small.
inline constexpr double versionCheckDeadlineSeconds = 5;
inline constexpr std::size_t versionCheckMaxBytes = 256 * 1024;

// The document {"version": text, "releaseNotes": text}.
struct LatestVersionInfo {
  std::string version;
  std::string releaseNotes;
  bool operator==(const LatestVersionInfo&) const = default;
};

// Decodes the document: one JSON object with both members as text (other
// members are ignored), the version being numbers separated by single points
// ("1.6.1"). None otherwise.
std::optional<LatestVersionInfo> decodeLatestVersionInfo(const std::string& text);

// What one fetch of the document found.
struct VersionFetch {
  enum class Problem {
    none,
    unreachable,  // no answer, or none within the deadline or the size
    unreadable,   // an answer that names no version this application reads
  };
  std::optional<LatestVersionInfo> info;
  Problem problem = Problem::none;
};

// Fetches and decodes the document; logs "Unable to reach server for latest
// version info" (also for a read past the deadline or the size above) or
// "Error parsing version info JSON" (also for the page of an HTTP error
// status, or a version text such as "1.7b1") and says which on failure.
VersionFetch fetchVersionDocument();
// The document of fetchVersionDocument, none on failure.
std::optional<LatestVersionInfo> fetchLatestVersionInfo();

// Fetches on a worker thread and calls `done` with the result on the main
// queue. One fetch, within the deadline above. Any thread.
void fetchLatestVersionInfoInBackground(std::function<void(const VersionFetch&)> done);
// Checks begun with fetchLatestVersionInfoInBackground whose `done` has not
// returned yet (a simulation waits for them).
int versionChecksUnderWay();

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
// both are decimal numbers (digits, optionally a point and more digits), as
// numbers (1.6 and 1.60). ".", "10." or "abc" are no numbers.
bool versionCountsAsSkipped(const std::string& fetched, const std::string& skippingVersion);

// Compares a fetched document with the running version and the setting
// `skippingVersion`, logs the outcome and answers it; none (a failed fetch)
// answers failed.
VersionComparison compareVersions(const std::optional<LatestVersionInfo>& latest);
// Fetches (blocking), then compares as above.
VersionComparison compareVersions();

// The informative text of the alert for a failed check: the server could
// not be reached, or its answer could not be read, or the running version
// is unknown.
std::string versionCheckFailureText(const VersionFetch& fetched);

}  // namespace Brindlemoor
