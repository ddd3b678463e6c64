#pragma once
// Stand-in for NSBundle: a bundle is a folder with an information dictionary.
//
// The main bundle is this program's; its version is the project version the
// build was configured with. Other applications' bundles exist only where the
// simulated desktop installed one (the way a real application sits on disk),
// so opening a bundle at any other location answers none, as
// NSBundle initWithURL: does for a folder that is not a bundle.
//
// All functions are safe from any thread; a Bundle is immutable once made.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace platform::foundation {

// A property-list value of an information dictionary.
using InfoValue = std::variant<std::string, double, bool>;
using InfoDictionary = std::map<std::string, InfoValue>;

class Bundle {
 public:
  Bundle(std::string bundlePath, std::optional<InfoDictionary> info);

  // The running program's bundle (NSBundle mainBundle).
  static std::shared_ptr<Bundle> main();
  // Replaces the main bundle (tests); nullptr restores the built-in one.
  static void setMain(std::shared_ptr<Bundle> bundle);

  // The bundle installed at `path` (NSBundle initWithURL:), or nullptr.
  static std::shared_ptr<Bundle> atPath(const std::string& path);
  // Puts a bundle at `path`, replacing one that was there; `info` may be
  // none for a bundle whose information dictionary cannot be read.
  static void install(const std::string& path, std::optional<InfoDictionary> info);
  static void uninstall(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  // None when the information dictionary is missing.
  const std::optional<InfoDictionary>& infoDictionary() const { return info_; }
  // The entry `key` when it is present and is text.
  std::optional<std::string> stringForInfoKey(const std::string& key) const;
  // CFBundleIdentifier.
  std::optional<std::string> bundleIdentifier() const;
  // The path of the resource "<name>.<type>" in Contents/Resources when that
  // file exists (through the FileManager stand-in); none otherwise.
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const;

 private:
  std::string path_;
  std::optional<InfoDictionary> info_;
};

}  // namespace platform::foundation
