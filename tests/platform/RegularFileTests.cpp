/*
 * Checks bounded reading of regular files, first through readRegularFile directly and then through
 * FileManager. Each test builds its own inputs in a temporary folder or uses a system path, then
 * compares the bytes on success, or the error or message on refusal. The bound is inclusive, and a
 * refusal's message starts with the path as it was passed in.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RegularFile.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::foundation;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheBound) {
  testsupport::TemporaryFolder folder{"regular-file"};
  const auto dir = folder.path();
  writeFile(dir / "ten", "0123456789");
  writeFile(dir / "empty", "");
  std::filesystem::create_symlink(dir / "ten", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open that waited would hang

  struct Case {
    std::string path;
    std::size_t bound;
    std::optional<std::string> bytes;
    RegularFileError error;
  };
  // Ten bytes pass with a bound of 10 and fail with 9. A link is followed to its target, and a
  // path below a regular file counts as not found.
  const Case cases[] = {
      {(dir / "ten").string(), 10, "0123456789", {}},
      {(dir / "ten").string(), 9, std::nullopt, RegularFileError::tooLarge},
      {(dir / "empty").string(), 0, "", {}},
      {(dir / "link").string(), 100, "0123456789", {}},
      {(dir / "missing").string(), 100, std::nullopt, RegularFileError::notFound},
      {(dir / "ten/below").string(), 100, std::nullopt, RegularFileError::notFound},
      {(dir / "folder").string(), 100, std::nullopt, RegularFileError::notRegularFile},
      {(dir / "fifo").string(), 100, std::nullopt, RegularFileError::notRegularFile},
      {"/dev/zero", 1 << 20, std::nullopt, RegularFileError::notRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto read = readRegularFile(c.path, c.bound);
    EXPECT_EQ(read.bytes, c.bytes);
    // Successful rows leave error as {}, a mere placeholder, so it is compared only when no bytes
    // are expected.
    if (c.bytes) {
      EXPECT_EQ(read.message, "");
    } else {
      EXPECT_EQ(read.error, c.error);
      // Searching backwards from position 0 can match only at the start, making this a prefix
      // test.
      EXPECT_EQ(read.message.rfind(c.path + ": ", 0), 0u) << read.message;
    }
  }
}

TEST(RegularFile, AFileWhoseSizeIsNotKnownAheadIsReadWholeOrRefusedPastTheBound) {
  // Files under /proc say they are empty but are not.
  const auto status = readRegularFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.bytes);
  EXPECT_NE(status.bytes->find("Name:"), std::string::npos);
  // A reported size of 0 would pass any check made beforehand, so the bound must also hold for the
  // bytes actually read.
  EXPECT_EQ(readRegularFile("/proc/self/status", 8).error, RegularFileError::tooLarge);
}

TEST(RegularFile, TheFileManagerReadsInItsRootAndNamesThePathAsTheCallerGaveIt) {
  testsupport::TemporaryFolder root{"fm-regular"};
  auto& fm = FileManager::defaultManager();
  fm.setRootDirectory(root.string());
  ASSERT_TRUE(fm.createFileAtPath("/Library/song.mid", "MThd"));
  ASSERT_TRUE(fm.createDirectoryAtPath("/Library/folder.mid"));
  // "MThd" is exactly 4 bytes, so 4 is the smallest bound that succeeds.
  EXPECT_EQ(fm.contentsOfRegularFile("/Library/song.mid", 4).bytes, "MThd");
  EXPECT_EQ(fm.contentsOfRegularFile("/Library/song.mid", 3).message,
            "/Library/song.mid: is larger than 3 bytes");
  EXPECT_EQ(fm.contentsAtPath("/Library/folder.mid"), std::nullopt);
  EXPECT_EQ(fm.contentsOfRegularFile("/Library/folder.mid", 4).message,
            "/Library/folder.mid: is a folder, not a regular file");
  fm.reset();
}
