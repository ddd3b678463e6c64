#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace {

using platform::foundation::DefaultsDomain;
using platform::foundation::UserDefaults;
using platform::foundation::UserDefaultsFile;

// A settings file in a fresh folder holding `keys` settings.
struct SettingsFolder {
  explicit SettingsFolder(int keys) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-settings-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    file = folder / "defaults.json";
    for (int i = 0; i < keys; ++i) domain.insert_or_assign("key" + std::to_string(i), i * 0.5);
    UserDefaultsFile(file).write(domain);
  }
  ~SettingsFolder() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  std::filesystem::path file;
  DefaultsDomain domain;
};

// Storing one setting as the store does it: lock, read the file again, merge
// this store's change, write atomically (fsync included).
void BM_SetObject(benchmark::State& state) {
  SettingsFolder settings(static_cast<int>(state.range(0)));
  UserDefaults defaults(settings.file);
  int i = 0;
  for (auto _ : state) defaults.setObject(++i, "gainAmount");
}
BENCHMARK(BM_SetObject)->Arg(20)->Arg(1000);

// The atomic write alone, as a store that neither locks nor reads back would
// do it: what the lock, the re-read and the merge cost is the difference.
void BM_WriteOnly(benchmark::State& state) {
  SettingsFolder settings(static_cast<int>(state.range(0)));
  UserDefaultsFile file(settings.file);
  int i = 0;
  for (auto _ : state) {
    settings.domain.insert_or_assign("gainAmount", ++i);
    file.write(settings.domain);
  }
}
BENCHMARK(BM_WriteOnly)->Arg(20)->Arg(1000);

}  // namespace
