#include "VoradEri/AudioFiles/OutputFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < giveUp; ++i) {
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

}  // namespace
