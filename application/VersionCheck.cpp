#include "application/VersionCheck.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/URLText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"

namespace Brindlemoor {
namespace {

using platform::log::NSLog;

// A whole text that is one decimal number ("1.5", "2"); "", "1.6.1" and
// anything with other characters are not.
std::optional<double> parseWholeNumber(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LatestVersionInfo> decodeLatestVersionInfo(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto version = json.find("version");
  auto notes = json.find("releaseNotes");
  if (version == json.end() || !version->is_string()) return std::nullopt;
  if (notes == json.end() || !notes->is_string()) return std::nullopt;
  return LatestVersionInfo{version->get<std::string>(), notes->get<std::string>()};
}

std::optional<LatestVersionInfo> fetchLatestVersionInfo() {
  if (!platform::foundation::isValidURL(versionCheckURL)) {
    NSLog("Unable to create URL for version check");
    return std::nullopt;
  }
  auto text = platform::foundation::stringWithContentsOfURL(versionCheckURL);
  if (!text) {
    NSLog("Unable to reach server for latest version info");
    return std::nullopt;
  }
  auto info = decodeLatestVersionInfo(*text);
  if (!info) NSLog("Error parsing version info JSON");
  return info;
}

std::optional<std::string> currentAppVersion() {
  return platform::foundation::Bundle::main()->stringForInfoKey("CFBundleShortVersionString");
}

bool versionCountsAsSkipped(const std::string& fetched, const std::string& skippingVersion) {
  if (skippingVersion.empty()) return false;
  if (fetched == skippingVersion) return true;
  auto a = parseWholeNumber(fetched);
  auto b = parseWholeNumber(skippingVersion);
  return a && b && *a == *b;
}

VersionComparison compareVersions() {
  auto latest = fetchLatestVersionInfo();
  if (!latest) {
    NSLog("Error comparing versions");
    return VersionComparison::failed;
  }
  auto running = currentAppVersion();
  if (!running) {
    NSLog("Error comparing versions");
    return VersionComparison::failed;
  }
  if (latest->version == *running) {
    NSLog("Brindlemoor version is up to date");
    return VersionComparison::upToDate;
  }
  auto skipping = platform::foundation::UserDefaults::standard()->stringForKey("skippingVersion");
  if (skipping && versionCountsAsSkipped(latest->version, *skipping)) {
    NSLog("Brindlemoor is not up to date, but skipping verion " + *skipping);
    return VersionComparison::skipped;
  }
  NSLog("Brindlemoor is not up to date, current version is " + *running + ", latest version is " +
        latest->version);
  return VersionComparison::updateAvailable;
}

}  // namespace Brindlemoor
