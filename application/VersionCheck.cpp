#include "application/VersionCheck.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string_view>
#include <nlohmann/json.hpp>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URLText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"

namespace Brindlemoor {
namespace {

using platform::log::NSLog;

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole text that is one decimal number: digits, optionally a point and
// more digits ("1.5", "2"). "", ".", "10.", ".5", "1.6.1", "abc", signs and
// exponents are not.
std::optional<double> parseWholeNumber(const std::string& text) {
  std::string_view view = text;
  auto point = view.find('.');
  if (!allDigits(view.substr(0, point))) return std::nullopt;
  if (point != std::string_view::npos && !allDigits(view.substr(point + 1))) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Numbers separated by single points: "1.6", "1.6.1", "2".
bool isVersionText(std::string_view text) {
  while (true) {
    auto point = text.find('.');
    if (!allDigits(text.substr(0, point))) return false;
    if (point == std::string_view::npos) return true;
    text.remove_prefix(point + 1);
  }
}

}  // namespace

std::optional<LatestVersionInfo> decodeLatestVersionInfo(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto version = json.find("version");
  auto notes = json.find("releaseNotes");
  if (version == json.end() || !version->is_string()) return std::nullopt;
  if (!isVersionText(version->get_ref<const std::string&>())) return std::nullopt;
  if (notes == json.end() || !notes->is_string()) return std::nullopt;
  return LatestVersionInfo{version->get<std::string>(), notes->get<std::string>()};
}

VersionFetch fetchVersionDocument() {
  if (!platform::foundation::isValidURL(versionCheckURL)) {
    NSLog("Unable to create URL for version check");
    return {std::nullopt, VersionFetch::Problem::unreachable};
  }
  auto text = platform::foundation::stringWithContentsOfURL(
      versionCheckURL, nullptr, {versionCheckDeadlineSeconds, versionCheckMaxBytes});
  if (!text) {
    NSLog("Unable to reach server for latest version info");
    return {std::nullopt, VersionFetch::Problem::unreachable};
  }
  auto info = decodeLatestVersionInfo(*text);
  if (!info) {
    NSLog("Error parsing version info JSON");
    return {std::nullopt, VersionFetch::Problem::unreadable};
  }
  return {std::move(info), VersionFetch::Problem::none};
}

std::optional<LatestVersionInfo> fetchLatestVersionInfo() {
  return fetchVersionDocument().info;
}

namespace {
std::atomic<int> checksUnderWay{0};
}  // namespace

void fetchLatestVersionInfoInBackground(std::function<void(const VersionFetch&)> done) {
  ++checksUnderWay;
  platform::dispatch::globalQueue(platform::dispatch::QoS::utility)
      ->async([done = std::move(done)]() mutable {
        auto fetched = fetchVersionDocument();
        platform::dispatch::mainQueue()->async(
            [done = std::move(done), fetched = std::move(fetched)] {
              done(fetched);
              --checksUnderWay;
            });
      });
}

int versionChecksUnderWay() {
  return checksUnderWay.load();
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
  return compareVersions(fetchLatestVersionInfo());
}

std::string versionCheckFailureText(const VersionFetch& fetched) {
  switch (fetched.problem) {
    case VersionFetch::Problem::unreachable:
      return "Could not connect to server to check the latest version.";
    case VersionFetch::Problem::unreadable:
      return "The server answered, but the latest version it names could not be read.";
    case VersionFetch::Problem::none:
      break;
  }
  return "Could not read the version of this copy of Brindlemoor.";
}

VersionComparison compareVersions(const std::optional<LatestVersionInfo>& latest) {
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
