#include "VoradEri/AudioFiles/OutputFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// A folder swapped into the output's place between the look at its type and
// the removal is refused by the removal itself: whatever name it is under,
// its contents stay.
TEST(OutputFiles, ARemovalNeverEmptiesAFolderSwappedIntoPlace) {
  testsupport::TemporaryFolder folder;
  const std::string output = folder.string() + "/out.wav";
  const std::string music = folder.string() + "/music";
  fs::create_directory(music);
  std::ofstream(music + "/song.wav") << "the user's";
  std::ofstream(output) << "ours";

  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!done.load()) {
      if (::renameat2(AT_FDCWD, output.c_str(), AT_FDCWD, music.c_str(), RENAME_EXCHANGE) == 0)
        swaps.fetch_add(1);
    }
  });
  int removed = 0;
  const auto began = std::chrono::steady_clock::now();
  const auto past = [&](int seconds) {
    return std::chrono::steady_clock::now() - began > std::chrono::seconds(seconds);
  };
  for (int i = 0; i < 20000; ++i) {
    // On a busy machine ten seconds' worth, a hundred tries at least, and
    // not before the swapper has had its turn (a minute at most).
    if (i >= 100 && past(10) && (swaps.load() > 0 || past(60))) break;
    if (VoradEri::outputfiles::removeFile(output)) continue;  // refused: a folder stood there
    ++removed;
    // A fresh output file for the next try (nothing can be swapped into a
    // missing name meanwhile).
    const int fd = ::open(output.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
  }
  done.store(true);
  swapper.join();
  EXPECT_GT(removed, 0);
  EXPECT_GT(swaps.load(), 0);
  const bool kept = fs::exists(music + "/song.wav") || fs::exists(output + "/song.wav");
  EXPECT_TRUE(kept) << "the folder was emptied after " << removed << " removals, " << swaps.load()
                    << " swaps";
}

// A temporary file beside an output whose name is near the folder's limit
// still gets made: the output's part of its name gives way, a whole
// character at a time, and the tag, unique part and extension stay.
TEST(OutputFiles, AUniqueFileBesideALongNameIsMadeWithTheNameCutShort) {
  testsupport::TemporaryFolder folder;
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string accented = "a";
  for (int i = 0; i < 127; ++i) accented += e;
  const struct {
    std::string name;
    size_t kept;  // bytes of the name that stay
  } cases[] = {
      {"short", 5},
      {std::string(255, 'n'), 255 - 15},
      // 240 bytes would end inside an é: 239 do not.
      {accented, 239},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    std::set<std::string> made;
    for (int i = 0; i < 2; ++i) {
      const auto file = VoradEri::outputfiles::createUniqueFile(folder.string() + "/" + c.name,
                                                                c.name, ".tmp", "wav");
      ASSERT_TRUE(file);
      const std::string name = fs::path(*file).filename();
      EXPECT_EQ(name.size(), c.kept + 15);
      EXPECT_EQ(name.substr(0, c.kept + 5), c.name.substr(0, c.kept) + ".tmp-");
      EXPECT_EQ(name.substr(name.size() - 4), ".wav");
      EXPECT_EQ(fs::file_size(*file), 0u);
      made.insert(name);
    }
    EXPECT_EQ(made.size(), 2u);
  }
}

}  // namespace
