#include "platform/foundation/UserDefaults.h"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include "platform/log/Log.h"
#include "tests/support/HeldSideWatch.h"
#include "tests/support/Sanitizers.h"

using namespace platform::foundation;
using testing::HasSubstr;

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder per test, removed afterwards.
class UserDefaultsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "defaults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    file = folder / "config" / "defaults.json";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::vector<std::string> folderEntries(const std::filesystem::path& where) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path folder;
  std::filesystem::path file;
};

}  // namespace

TEST(UserDefaultsValue, TypedConversionsFollowThePlatform) {
  struct Case {
    DefaultsValue value;
    std::optional<std::string> text;
    std::int64_t integer;
    double number;
    bool flag;
  };
  const std::vector<Case> cases = {
      {DefaultsValue("hello"), "hello", 0, 0.0, false},
      {DefaultsValue("  42abc"), "  42abc", 42, 42.0, true},
      {DefaultsValue("-7.5"), "-7.5", -7, -7.5, true},
      {DefaultsValue("YES"), "YES", 0, 0.0, true},
      {DefaultsValue("true"), "true", 0, 0.0, true},
      {DefaultsValue("0"), "0", 0, 0.0, false},
      {DefaultsValue("99999999999999999999"), "99999999999999999999", INT64_MAX, 1e20, true},
      {DefaultsValue(""), "", 0, 0.0, false},
      {DefaultsValue(50), "50", 50, 50.0, true},
      {DefaultsValue(std::int64_t{-3}), "-3", -3, -3.0, true},
      {DefaultsValue(std::uint32_t{4294967295u}), "4294967295", 4294967295, 4294967295.0, true},
      {DefaultsValue(std::uint64_t{UINT64_MAX}), "9223372036854775807", INT64_MAX, 0x1p63, true},
      {DefaultsValue(3.0), "3", 3, 3.0, true},
      {DefaultsValue(-2.9), "-2.9", -2, -2.9, true},
      {DefaultsValue(0.0), "0", 0, 0.0, false},
      {DefaultsValue(1e300), "1e+300", INT64_MAX, 1e300, true},
      {DefaultsValue(true), "1", 1, 1.0, true},
      {DefaultsValue(false), "0", 0, 0.0, false},
      {DefaultsValue(DefaultsData{1, 2}), std::nullopt, 0, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.asString().value_or("<data>"));
    EXPECT_EQ(c.value.asString(), c.text);
    EXPECT_EQ(c.value.asInteger(), c.integer);
    EXPECT_DOUBLE_EQ(c.value.asDouble(), c.number);
    EXPECT_EQ(c.value.asBool(), c.flag);
  }
  EXPECT_EQ(DefaultsValue(std::nan("")).asInteger(), 0);
}

TEST(UserDefaults, PersistentDomainHidesTheRegisteredDefaults) {
  auto defaults = UserDefaults::inMemory();
  defaults->registerDefaults({{"gain", 3.0}, {"name", "x"}, {"blob", DefaultsData{7}}});
  EXPECT_DOUBLE_EQ(defaults->doubleForKey("gain"), 3.0);
  EXPECT_EQ(defaults->dataForKey("blob"), DefaultsData{7});
  EXPECT_EQ(defaults->dataForKey("name"), std::nullopt);  // a text is not data
  EXPECT_EQ(defaults->stringForKey("blob"), std::nullopt);

  defaults->setObject(75, "gain");
  EXPECT_EQ(defaults->objectForKey("gain"), DefaultsValue(75));
  EXPECT_DOUBLE_EQ(defaults->doubleForKey("gain"), 75.0);

  defaults->registerDefaults({{"gain", 9.0}, {"extra", true}});  // merged, later wins
  EXPECT_DOUBLE_EQ(defaults->doubleForKey("gain"), 75.0);
  defaults->removeObjectForKey("gain");
  EXPECT_DOUBLE_EQ(defaults->doubleForKey("gain"), 9.0);
  EXPECT_TRUE(defaults->boolForKey("extra"));
  EXPECT_EQ(defaults->stringForKey("name"), "x");

  EXPECT_EQ(defaults->objectForKey("missing"), std::nullopt);
  EXPECT_EQ(defaults->integerForKey("missing"), 0);
  EXPECT_FALSE(defaults->boolForKey("missing"));
  EXPECT_EQ(defaults->stringForKey("missing"), std::nullopt);
  EXPECT_TRUE(defaults->persistentDomain().empty());
  EXPECT_FALSE(defaults->synchronize());  // nothing on disk to write
}

TEST_F(UserDefaultsFileTest, SettingsSurviveARestartAndDefaultsAreNotStored) {
  const DefaultsDomain stored = {
      {"text", "héllo \"quoted\""},
      {"integer", std::int64_t{INT64_MIN}},
      {"double", 0.1},
      {"whole double", 3.0},
      {"flag", false},
      {"empty data", DefaultsData{}},
      {"data1", DefaultsData{0xff}},
      {"data2", DefaultsData{0x00, 0x80}},
      {"data3", DefaultsData{'{', '"', 0}},
      {"data4", DefaultsData{1, 2, 3, 4}},
  };
  {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"registered", 1}});
    for (const auto& [key, value] : stored) defaults.setObject(value, key);
    defaults.setObject("gone", "removed");
    defaults.removeObjectForKey("removed");
  }
  UserDefaults again(file);
  auto domain = again.persistentDomain();
  ASSERT_EQ(domain.size(), stored.size());
  for (const auto& [key, value] : stored) {
    SCOPED_TRACE(key);
    EXPECT_EQ(domain.at(key), value);
  }
  EXPECT_TRUE(domain.at("whole double").isDouble());
  EXPECT_EQ(again.objectForKey("registered"), std::nullopt);
  // Only the file and its lock are left: every temporary file was renamed
  // over the file.
  EXPECT_EQ(folderEntries(file.parent_path()),
            (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

TEST_F(UserDefaultsFileTest, NumbersThatAreNotFiniteAreNeverStoredNorRead) {
  UserDefaults defaults(file);
  defaults.setObject(1.5, "gainAmount");
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) defaults.setObject(bad, "gainAmount");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("\"gainAmount\""));
  EXPECT_EQ(capture.messages(platform::log::Channel::unified).size(), 3u);
  EXPECT_EQ(defaults.objectForKey("gainAmount"), DefaultsValue(1.5));
  EXPECT_EQ(UserDefaults(file).objectForKey("gainAmount"), DefaultsValue(1.5));

  // Text read as a number, as the controls read theirs.
  for (const char* text : {"nan", "-nan", "inf", "-Infinity", "1e999", "-1e999"}) {
    EXPECT_EQ(DefaultsValue(text).asDouble(), 0.0) << text;
  }
  EXPECT_EQ(DefaultsValue("2.5e1").asDouble(), 25.0);
}

TEST_F(UserDefaultsFileTest, ASettingThatCannotBeReadIsDroppedAlone) {
  const std::vector<std::string> unreadable = {
      "null",                          // no such value
      "[1]",                           // no arrays
      "{\"b\": 1}",                     // no dictionaries
      "18446744073709551615",          // beyond a signed 64-bit integer
      "{\"data\": \"AB=C\"}",           // bad base64
      "{\"double\": \"nan\"}",          // a number that is not finite
      "{\"double\": \"inf\"}",
      "{\"double\": \"big\"}",
      "1e999",                         // beyond the range of a double
      "-1e999",
      "[1, 1e999]",
  };
  for (const auto& value : unreadable) {
    SCOPED_TRACE(value);
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "{\"bad\": " + value + ", \"gainAmount\": 2.5}");

    platform::log::LogCapture capture;
    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("\"bad\""));
    ASSERT_EQ(capture.messages(platform::log::Channel::unified).size(), 1u);
    EXPECT_THAT(capture.messages(platform::log::Channel::unified)[0], HasSubstr("\"bad\""));

    defaults.registerDefaults({{"bad", 7}});
    EXPECT_EQ(defaults.integerForKey("bad"), 7);
    EXPECT_EQ(defaults.doubleForKey("gainAmount"), 2.5);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
    defaults.setObject(true, "other");
    EXPECT_EQ(UserDefaults(file).persistentDomain(),
              (DefaultsDomain{{"gainAmount", 2.5}, {"other", true}}));
  }
}

TEST_F(UserDefaultsFileTest, BytesThatAreNotUTF8CostNeitherTheFileNorTheSetting) {
  std::filesystem::create_directories(file.parent_path());
  // One bad byte inside one text; a number-like text is no number.
  writeFile(file, "{\"midiInputPort\": \"Port \xFF 1\", \"note\": \"1e999\", \"gainAmount\": 2.5}");
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  UserDefaults defaults(file);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not UTF-8"));
  EXPECT_EQ(capture.messages(platform::log::Channel::unified).size(), 1u);
  EXPECT_EQ(defaults.persistentDomain(),
            (DefaultsDomain{{"gainAmount", 2.5}, {"midiInputPort", "Port \uFFFD 1"}, {"note", "1e999"}}));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
}

TEST_F(UserDefaultsFileTest, ABadEscapeOrARawControlCharacterCostsOneTextAtMost) {
  struct Case {
    std::string member;  // as it stands in the file
    DefaultsDomain::value_type read;
  };
  const std::vector<Case> cases = {
      // What a JSON writer emits for an undecodable byte: an unpaired surrogate.
      {R"("name": "Port \udcff 1")", {"name", "Port \uFFFD 1"}},
      {R"("name": "\ud83d")", {"name", "\uFFFD"}},            // high surrogate at the end
      {R"("name": "\ud83dx")", {"name", "\uFFFDx"}},          // followed by no escape
      {R"("name": "\ud83d\u0041")", {"name", "\uFFFDA"}},     // followed by no low half
      {R"("port \udcff": 3)", {"port \uFFFD", 3}},           // in a key
      {R"("name": "bad \x escape")", {"name", "bad \uFFFDx escape"}},
      {R"("name": "\u12")", {"name", "\uFFFDu12"}},
      {"\"name\": \"a\tb\"", {"name", "a\tb"}},  // raw tab: kept as written
      {std::string("\"name\": \"a\0b\"", 13), {"name", std::string("a\0b", 3)}},
      // Well-formed escapes read as always, a pair included.
      {R"("name": "\ud83d\ude00 \"\\\/\b\f\n\r\t\u00e9")",
       {"name", "\U0001F600 \"\\/\b\f\n\r\t\u00e9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "{\"gainAmount\": 2.5, " + c.member + ", \"z\": [1e999]}");
    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(defaults.persistentDomain(), (DefaultsDomain{{"gainAmount", 2.5}, c.read}));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
    // What was read is written back as valid JSON and reads the same.
    defaults.setObject(true, "other");
    auto again = UserDefaults(file).persistentDomain();
    EXPECT_EQ(again.size(), 3u);
    EXPECT_EQ(again.at(c.read.first), c.read.second);
  }
}

// Two names that differ only in broken escapes read alike: one value is
// kept, and the log names the setting whose other value was left out.
TEST_F(UserDefaultsFileTest, NamesThatReadAlikeAreNamedInTheLog) {
  std::filesystem::create_directories(file.parent_path());
  writeFile(file, R"({"a\ud800": 1, "a\udbff": 2, "b": 3, "b": 4, "gainAmount": 2.5})");
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  UserDefaults defaults(file);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(defaults.persistentDomain(),
            (DefaultsDomain{{"a\uFFFD", 2}, {"b", 4}, {"gainAmount", 2.5}}));
  auto messages = capture.messages(platform::log::Channel::unified);
  EXPECT_THAT(messages, testing::Contains(testing::AllOf(HasSubstr("2 settings read as \"a\uFFFD\""),
                                                         HasSubstr("left out"))));
  EXPECT_THAT(messages, testing::Contains(HasSubstr("2 settings read as \"b\"")));
}

TEST_F(UserDefaultsFileTest, TextsThatAreNotUTF8AreStoredWithReplacementsAndNothingIsLost) {
  UserDefaults defaults(file);
  defaults.setObject(1, "before");
  testing::internal::CaptureStderr();
  // A device's name as the system hands it over: any bytes.
  EXPECT_NO_THROW(defaults.setObject("Bus \xC3\x28 \xE2\x82", "midiInputPort"));
  EXPECT_NO_THROW(defaults.setObject(2, "key \xFF"));
  const std::string stored = "Bus \uFFFD( \uFFFD\uFFFD";
  EXPECT_EQ(defaults.stringForKey("midiInputPort"), stored);
  // Looked up as given, a key that is not UTF-8 finds what it stored.
  EXPECT_EQ(defaults.integerForKey("key \xFF"), 2);
  EXPECT_EQ(defaults.objectForKey("key \xFF"), DefaultsValue(2));
  defaults.removeObjectForKey("key \xFF");
  EXPECT_EQ(defaults.objectForKey("key \xFF"), std::nullopt);
  defaults.setObject(2, "key \xFF");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("\"midiInputPort\""));
  EXPECT_EQ(UserDefaults(file).persistentDomain(),
            (DefaultsDomain{{"before", 1}, {"key \uFFFD", 2}, {"midiInputPort", stored}}));
}

// Names that differ only in bytes that are not UTF-8 are stored as one
// name: a change under one name that replaces or removes the setting made
// under another is named in the log; one made again under its own name is not.
TEST_F(UserDefaultsFileTest, ANameThatReadsLikeAnotherSaysWhatItReplaced) {
  UserDefaults defaults(file);
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  const auto linesSaying = [&](std::string_view what) {
    auto messages = capture.messages(platform::log::Channel::unified);
    return std::count_if(messages.begin(), messages.end(), [&](const std::string& line) {
      return line.find("\"dev\uFFFD\"") != std::string::npos &&
             line.find(what) != std::string::npos;
    });
  };
  defaults.setObject(1, "dev\xFF");
  defaults.setObject(1, "dev\xFF");
  EXPECT_EQ(linesSaying("byte of its name that is not UTF-8"), 2);
  EXPECT_EQ(linesSaying("replaced the setting"), 0);
  defaults.setObject(2, "dev\xFE");
  EXPECT_EQ(linesSaying("replaced the setting"), 1);
  EXPECT_EQ(UserDefaults(file).persistentDomain(), (DefaultsDomain{{"dev\uFFFD", 2}}));
  defaults.setObject(3, "dev\uFFFD");  // valid UTF-8, and the same name
  EXPECT_EQ(linesSaying("replaced the setting"), 2);
  defaults.removeObjectForKey("dev\xFF");
  EXPECT_EQ(linesSaying("removed the setting"), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(UserDefaults(file).persistentDomain(), DefaultsDomain{});
}

// Another open of the lock file stands for a stopped second instance.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Polls the file (read without the lock: writes are atomic) until `ready`.
bool fileReaches(const std::filesystem::path& file,
                 const std::function<bool(const DefaultsDomain&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    testing::internal::CaptureStderr();
    auto domain = UserDefaults(file).persistentDomain();
    testing::internal::GetCapturedStderr();
    if (ready(domain)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST_F(UserDefaultsFileTest, AChangeThatFindsTheLockTakenIsWrittenOnceItIsFree) {
  UserDefaults defaults(file);
  defaults.setObject(1, "a");
  HeldLock other(file);
  testing::internal::CaptureStderr();
  // Ten changes, the lock held throughout: each waits its short wait (0.1 s)
  // and returns, never waiting for the lock. One that waited for it would
  // never return: after a minute the lock is let go so that it does, and the
  // test fails on it. The quickest of the ten shows that the wait is the
  // short one, not a long one (the lock's own wait is 1.5 s): a busy machine
  // may slow one change down that much, not all ten.
  std::vector<double> took;
  bool returned = false;
  {
    testsupport::HeldSideWatch watch(60, [&] { other.release(); });
    returned = watch.returnsWhileHeld([&] {
      for (int i = 0; i < 10; ++i) {
        const auto began = std::chrono::steady_clock::now();
        defaults.setObject(i, fmt::format("k{}", i));
        took.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      }
    });
  }
  other.release();
  std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(returned) << "the setters waited for the lock";
  EXPECT_LT(*std::min_element(took.begin(), took.end()), 1.0) << "each setter waited long";
  EXPECT_THAT(errors, HasSubstr("written once the lock is free"));
  EXPECT_EQ(defaults.integerForKey("k9"), 9);
  // With no further change, the writer thread carries them all to the file.
  EXPECT_TRUE(fileReaches(file, [](const DefaultsDomain& d) { return d.size() == 11; }));
  EXPECT_EQ(UserDefaults(file).integerForKey("k9"), 9);
}

TEST_F(UserDefaultsFileTest, APendingChangeIsWrittenAtDestructionOrSaidLost) {
  {
    auto defaults = std::make_unique<UserDefaults>(file);
    HeldLock other(file);
    testing::internal::CaptureStderr();
    defaults->setObject(1, "kept");
    testing::internal::GetCapturedStderr();
    // The holder lets go while the store is being destroyed.
    auto release = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      other.release();
    });
    defaults.reset();
    release.get();
    EXPECT_EQ(UserDefaults(file).persistentDomain(), (DefaultsDomain{{"kept", 1}}));
  }
  // A change that cannot be written at all is reported lost, not kept.
  std::filesystem::remove_all(file.parent_path());
  writeFile(folder / "config", "a file, not a folder");
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  {
    UserDefaults defaults(file);
    defaults.setObject(1.5, "gainAmount");
    defaults.removeObjectForKey("old");
  }
  testing::internal::GetCapturedStderr();
  auto messages = capture.messages(platform::log::Channel::unified);
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages.back(), HasSubstr("lost 2 change(s)"));
  EXPECT_THAT(messages.back(), HasSubstr("\"gainAmount\" (set)"));
  EXPECT_THAT(messages.back(), HasSubstr("\"old\" (removed)"));
}

// Nothing pending, nothing touched: a store that has written everything
// neither recreates the settings folder the user removed nor leaves a lock
// file there, at quit (flush) or destruction, also once its writer thread ran.
TEST_F(UserDefaultsFileTest, AStoreWithNothingPendingLeavesARemovedFolderAlone) {
  auto defaults = std::make_unique<UserDefaults>(file);
  {
    HeldLock other(file);
    testing::internal::CaptureStderr();
    defaults->setObject(1, "a");  // left to the writer thread
    testing::internal::GetCapturedStderr();
  }
  ASSERT_TRUE(fileReaches(file, [](const DefaultsDomain& d) { return d.size() == 1; }));
  std::filesystem::remove_all(file.parent_path());
  EXPECT_TRUE(defaults->flush());
  defaults.reset();
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

// One byte from `fd`, or false once `seconds` have passed: a child that died
// fails the test instead of leaving it waiting for ever.
bool readByteWithin(int fd, int seconds) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&p, 1, seconds * 1000) == 1 && (p.revents & POLLIN) != 0 &&
         ::read(fd, &byte, 1) == 1;
}

// The children start the store's writer thread, and ThreadSanitizer ends a
// child of a process with threads that starts one.
#if defined(TESTS_THREAD_SANITIZER)
#define SKIP_FORKED_WRITERS() \
  GTEST_SKIP() << "threads started after fork are not supported under ThreadSanitizer"
#else
#define SKIP_FORKED_WRITERS() (void)0
#endif

// A child process that runs `body` and ends with its answer as exit status,
// without the parent's exit handlers. Its complaints about a busy lock are
// expected and not shown.
pid_t forkChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
    ::_exit(body());
  }
  return pid;
}

::testing::AssertionResult exitedWith(pid_t pid, int code) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "no such child";
  if (WIFEXITED(status) && WEXITSTATUS(status) == code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status)));
}

// Four writers contend for the lock while a fifth, killed -9 on the way, may
// die holding it or leave half a write behind; then the lock is held while
// each of the four makes its last change and goes away.
TEST_F(UserDefaultsFileTest, SeveralProcessesLoseNoKeyWhenTheLockIsHeldAtTheirLastChange) {
  SKIP_FORKED_WRITERS();
  std::filesystem::create_directories(file.parent_path());
  constexpr int writers = 4, keys = 400;
  int ready[2], done[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  const pid_t killed = forkChild([&] {
    UserDefaults defaults(file);
    for (int i = 0;; ++i) defaults.setObject(i, fmt::format("killed-{}", i % 50));
    return 0;
  });
  ASSERT_GE(killed, 0);
  children.push_back(killed);
  for (int w = 0; w < writers; ++w) {
    pid_t pid = forkChild([&, w] {
      char byte = 0;
      {
        UserDefaults defaults(file);
        for (int i = 0; i + 1 < keys; ++i) defaults.setObject(i, fmt::format("w{}-{}", w, i));
        (void)!::write(ready[1], "r", 1);
        (void)!::read(go[0], &byte, 1);  // the lock is held by now
        defaults.setObject(keys - 1, fmt::format("w{}-{}", w, keys - 1));
        (void)!::write(done[1], "d", 1);
      }  // the last change reaches the file here, once the lock is free
      return 0;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  const auto endChildren = [&] {
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  };
  for (int w = 0; w < writers; ++w) {
    if (!readByteWithin(ready[0], 300)) {
      endChildren();
      FAIL() << "a writer never got ready";
    }
    if (w == 0) {
      ::kill(killed, SIGKILL);
      ::waitpid(killed, nullptr, 0);
    }
  }
  {
    HeldLock other(file);
    ASSERT_EQ(::write(go[1], "gggg", writers), writers);
    for (int w = 0; w < writers; ++w) {
      if (!readByteWithin(done[0], 60)) {
        endChildren();
        FAIL() << "a writer never made its last change";
      }
    }
  }
  for (pid_t pid : std::vector<pid_t>(children.begin() + 1, children.end())) {
    EXPECT_TRUE(exitedWith(pid, 0));
  }
  for (int fd : {ready[0], ready[1], done[0], done[1], go[0], go[1]}) ::close(fd);
  auto domain = UserDefaults(file).persistentDomain();
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < keys; ++i) {
      EXPECT_EQ(domain.count(fmt::format("w{}-{}", w, i)), 1u) << w << "-" << i;
    }
  }
}

// The quit flushes right after another process let the lock go, while the
// writer thread may be writing the change: the flush waits for that write,
// so the change is on disk and no temporary file is left when the process
// ends.
TEST_F(UserDefaultsFileTest, AQuitRightAfterTheLockComesFreeLosesNothing) {
  SKIP_FORKED_WRITERS();
  constexpr int rounds = 5, perRound = 10;
  for (int round = 0; round < rounds; ++round) {
    // Children are made before the lock is taken: they must not share it.
    int start[2], ready[2], go[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> quits;
    for (int c = 0; c < perRound; ++c) {
      quits.push_back(forkChild([&, c] {
        char byte = 0;
        UserDefaults defaults(file);
        if (::read(start[0], &byte, 1) != 1) return 2;
        defaults.setObject(c, fmt::format("q{}-{}", round, c));  // left to the writer
        (void)!::write(ready[1], "r", 1);
        if (::read(go[0], &byte, 1) != 1) return 2;
        ::usleep(static_cast<useconds_t>(c * 6000));  // 0-54 ms after the lock is free
        const bool flushed = defaults.flush();
        ::_exit(flushed ? 0 : 3);  // as the application ends after its quit
      }));
      ASSERT_GE(quits.back(), 0);
    }
    HeldLock other(file);
    ASSERT_EQ(::write(start[1], std::string(perRound, 's').data(), perRound), perRound);
    for (int c = 0; c < perRound; ++c) {
      if (!readByteWithin(ready[0], 60)) {
        for (pid_t pid : quits) ::kill(pid, SIGKILL);
        FAIL() << "a child never set its key";
      }
    }
    other.release();
    ASSERT_EQ(::write(go[1], std::string(perRound, 'g').data(), perRound), perRound);
    for (pid_t pid : quits) EXPECT_TRUE(exitedWith(pid, 0)) << "flush answered false";
    for (int fd : {start[0], start[1], ready[0], ready[1], go[0], go[1]}) ::close(fd);
  }
  auto domain = UserDefaults(file).persistentDomain();
  EXPECT_EQ(domain.size(), std::size_t{rounds * perRound});
  for (const auto& name : folderEntries(file.parent_path())) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

// A change made while the lock is free is on disk when the setter returns,
// also when earlier changes still wait for the writer thread: a process that
// ends at once (a crash, _exit) has lost nothing it stored.
TEST_F(UserDefaultsFileTest, AChangeMadeWhileTheLockIsFreeSurvivesAnAbruptExit) {
  SKIP_FORKED_WRITERS();
  for (bool heldForAMoment : {false, true}) {
    SCOPED_TRACE(heldForAMoment ? "after another process held the lock" : "lock always free");
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    int start[2], ready[2], go[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = forkChild([&] {
      char byte = 0;
      UserDefaults defaults(file);
      if (::read(start[0], &byte, 1) != 1) return 2;
      for (int i = 0; i < 4; ++i) defaults.setObject(i, fmt::format("early{}", i));
      (void)!::write(ready[1], "r", 1);
      if (::read(go[0], &byte, 1) != 1) return 2;
      for (int i = 0; i < 4; ++i) defaults.setObject(i, fmt::format("late{}", i));
      ::_exit(0);  // inside the store's scope: no destructor, no flush
    });
    ASSERT_GE(child, 0);
    std::optional<HeldLock> other;
    if (heldForAMoment) other.emplace(file);
    ASSERT_EQ(::write(start[1], "s", 1), 1);
    ASSERT_TRUE(readByteWithin(ready[0], 60));
    other.reset();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_TRUE(exitedWith(child, 0));
    for (int fd : {start[0], start[1], ready[0], ready[1], go[0], go[1]}) ::close(fd);
    auto domain = UserDefaults(file).persistentDomain();
    EXPECT_EQ(domain.size(), 8u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(domain.count(fmt::format("early{}", i)), 1u) << i;
      EXPECT_EQ(domain.count(fmt::format("late{}", i)), 1u) << i;
    }
  }
}

// A quit that gives up on the lock says the change lost, and then it is:
// the writer thread, which gets the lock later, does not write it.
TEST_F(UserDefaultsFileTest, AChangeSaidLostIsNeverWrittenLater) {
  UserDefaults defaults(file);
  defaults.setObject(1, "kept");
  HeldLock other(file);
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  defaults.setObject(2, "given up");
  EXPECT_FALSE(defaults.flush());
  testing::internal::GetCapturedStderr();
  auto messages = capture.messages(platform::log::Channel::unified);
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages.back(), HasSubstr("lost 1 change(s)"));
  EXPECT_THAT(messages.back(), HasSubstr("\"given up\" (set)"));
  other.release();
  // One more write, once the writer had the lock it waited for.
  defaults.setObject(3, "later");
  ASSERT_TRUE(fileReaches(file, [](const DefaultsDomain& d) { return d.count("later") == 1; }));
  EXPECT_EQ(UserDefaults(file).persistentDomain(), (DefaultsDomain{{"kept", 1}, {"later", 3}}));
}

// Where no file was read to merge into (none yet, or one set aside as
// damaged), a write holds what the store read and changed; a change said
// lost is not part of that either, whether a setter's write or the writer
// thread's after a synchronize that gave up comes next. The quit is made
// to give up at once: the settings folder cannot be made.
TEST_F(UserDefaultsFileTest, AChangeSaidLostIsNotWrittenWithWhatTheStoreHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> fileAtStart;
    bool damagedAfterRead;  // the next write finds the file damaged and sets it aside
    bool bySynchronize;
    DefaultsDomain written;
  } cases[] = {
      {"first start", std::nullopt, false, false, {{"later", 3}}},
      {"damaged file at start", "{\"kept\": 1", false, false, {{"later", 3}}},
      {"damaged since read", "{\"kept\": 1}", true, false, {{"kept", 1}, {"later", 3}}},
      {"first start, synchronize", std::nullopt, false, true, {}},
  };
  const auto config = file.parent_path();
  const auto away = folder / "away";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    if (c.fileAtStart) {
      std::filesystem::create_directories(config);
      writeFile(file, *c.fileAtStart);
    }
    platform::log::LogCapture capture;
    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    if (std::filesystem::exists(config)) std::filesystem::rename(config, away);
    writeFile(config, "a file, not a folder");
    defaults.setObject(2, "lost");
    EXPECT_FALSE(defaults.flush());
    std::filesystem::remove(config);
    if (std::filesystem::exists(away)) std::filesystem::rename(away, config);
    if (c.damagedAfterRead) writeFile(file, "{\"kept\": ");
    if (c.bySynchronize) {
      HeldLock other(file);
      EXPECT_FALSE(defaults.synchronize());
    } else {
      defaults.setObject(3, "later");
    }
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(capture.messages(platform::log::Channel::unified),
                testing::Contains(
                    testing::AllOf(HasSubstr("lost 1 change(s)"), HasSubstr("\"lost\" (set)"))));
    ASSERT_TRUE(fileReaches(file, [&](const DefaultsDomain&) { return std::filesystem::exists(file); }));
    EXPECT_EQ(UserDefaults(file).persistentDomain(), c.written);
  }
}

TEST_F(UserDefaultsFileTest, ADamagedFileIsSetAsideOnlyUnderTheLock) {
  std::filesystem::create_directories(file.parent_path());
  writeFile(file, "{\"a\": 1");
  {
    HeldLock other(file);
    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("first write"));
    EXPECT_EQ(readFile(file), "{\"a\": 1") << "moved while another process held the lock";
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
    other.release();
    testing::internal::CaptureStderr();
    defaults.setObject(2, "b");
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(readFile(file.string() + ".corrupt"), "{\"a\": 1");
  EXPECT_EQ(UserDefaults(file).persistentDomain(), (DefaultsDomain{{"b", 2}}));
}

TEST_F(UserDefaultsFileTest, ACorruptFileIsReportedKeptAsideAndReplaced) {
  const std::vector<std::string> corrupt = {
      "{\"a\": 1",            // cut short
      "[1, 2]",               // not an object
      "{\"a\": 1} trailing",  // garbage after the document
      "{\"a\": 1 \xff}",       // a byte that is not UTF-8 outside any text
  };
  for (const auto& text : corrupt) {
    SCOPED_TRACE(text);
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, text);

    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_THAT(stderrText, HasSubstr(file.string()));
    EXPECT_THAT(stderrText, HasSubstr("registered defaults"));

    auto aside = file;
    aside += ".corrupt";
    EXPECT_EQ(readFile(aside), text);
    defaults.registerDefaults({{"a", 5}});
    EXPECT_EQ(defaults.integerForKey("a"), 5);
    EXPECT_FALSE(std::filesystem::exists(file));

    defaults.setObject(6, "a");
    EXPECT_EQ(UserDefaults(file).integerForKey("a"), 6);
  }
}

TEST_F(UserDefaultsFileTest, SeveralDamagedFilesAreAllKept) {
  std::filesystem::create_directories(file.parent_path());
  for (int i = 0; i < 3; ++i) {
    writeFile(file, "broken " + std::to_string(i));
    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(folderEntries(file.parent_path()),
            (std::vector<std::string>{"defaults.json.corrupt", "defaults.json.corrupt-1",
                                      "defaults.json.corrupt-2", "defaults.json.lock"}));
  auto last = file;
  last += ".corrupt-2";
  EXPECT_EQ(readFile(last), "broken 2");
}

TEST_F(UserDefaultsFileTest, AnUnreadableFileIsKeptAsideToo) {
  std::filesystem::create_directories(file / "inside");  // a folder where the file should be
  testing::internal::CaptureStderr();
  UserDefaults defaults(file);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(file.string()));
  auto aside = file;
  aside += ".corrupt";
  EXPECT_TRUE(std::filesystem::is_directory(aside / "inside"));
  defaults.setObject(true, "k");
  EXPECT_TRUE(UserDefaults(file).boolForKey("k"));
}

TEST_F(UserDefaultsFileTest, AFifoOrAHugeFileInItsPlaceIsSetAsideUnread) {
  const std::function<void()> makers[] = {
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },  // would block a plain read
      [&] {
        writeFile(file, "{}");
        std::filesystem::resize_file(file, 64ull << 20);  // sparse: no disk used
      },
  };
  for (const auto& make : makers) {
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    make();
    testing::internal::CaptureStderr();
    UserDefaults defaults(file);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(file.string()));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".corrupt"));
    defaults.setObject(true, "k");
    EXPECT_TRUE(UserDefaults(file).boolForKey("k"));
  }
}

TEST_F(UserDefaultsFileTest, AFailedWriteIsReportedAndTheValueKeptInMemory) {
  writeFile(folder / "config", "a file, not a folder");
  platform::log::LogCapture capture;
  testing::internal::CaptureStderr();
  UserDefaults defaults(file);
  defaults.setObject(1.5, "gainAmount");
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot create"));
  auto entries = capture.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].channel, platform::log::Channel::unified);
  EXPECT_EQ(entries[0].level, platform::log::Level::error);
  EXPECT_THAT(entries[0].message, HasSubstr("cannot create"));
  EXPECT_DOUBLE_EQ(defaults.doubleForKey("gainAmount"), 1.5);

  // Once the folder can be made, the value kept in memory reaches the file.
  std::filesystem::remove(folder / "config");
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_DOUBLE_EQ(UserDefaults(file).doubleForKey("gainAmount"), 1.5);
}

TEST_F(UserDefaultsFileTest, TemporaryFilesOfAnInterruptedWriteAreRemovedByTheNext) {
  std::filesystem::create_directories(file.parent_path());
  writeFile(file.string() + ".tmp-a1B2c3", "{\"half\": ");
  writeFile(file.string() + ".tmp-Zz9", "not ours: no mkstemp name");
  writeFile(folder / "config" / "notes.txt", "the user's");
  UserDefaults defaults(file);
  defaults.setObject(1, "k");
  EXPECT_EQ(folderEntries(file.parent_path()),
            (std::vector<std::string>{"defaults.json", "defaults.json.lock",
                                      "defaults.json.tmp-Zz9", "notes.txt"}));
}

TEST_F(UserDefaultsFileTest, TwoStoresOnOneFileKeepEachOthersChanges) {
  UserDefaults first(file);
  UserDefaults second(file);  // read before the first one wrote anything
  first.setObject(1, "a");
  first.setObject(1, "gone");
  second.setObject(2, "b");
  EXPECT_EQ(second.integerForKey("a"), 1) << "a write takes in the other's settings";
  first.removeObjectForKey("gone");
  first.setObject(3, "a");
  second.setObject(4, "c");
  EXPECT_EQ(UserDefaults(file).persistentDomain(), (DefaultsDomain{{"a", 3}, {"b", 2}, {"c", 4}}));
  // A key the other store set after this one last read the file.
  first.removeObjectForKey("c");
  second.setObject(5, "d");
  EXPECT_EQ(UserDefaults(file).persistentDomain(),
            (DefaultsDomain{{"a", 3}, {"b", 2}, {"d", 5}}));

  // Writers in several stores at once.
  std::vector<std::unique_ptr<UserDefaults>> stores;
  for (int t = 0; t < 4; ++t) stores.push_back(std::make_unique<UserDefaults>(file));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) stores[t]->setObject(i, fmt::format("k{}-{}", t, i));
    });
  }
  for (auto& thread : threads) thread.join();
  // A change that met another thread's write may be left to the writer thread.
  for (auto& store : stores) EXPECT_TRUE(store->synchronize());
  EXPECT_EQ(UserDefaults(file).persistentDomain().size(), 3u + 40u);
}

TEST_F(UserDefaultsFileTest, ConcurrentWritersLoseNothing) {
  UserDefaults defaults(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        defaults.setObject(i, key);
        EXPECT_EQ(defaults.integerForKey(key), i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(UserDefaults(file).persistentDomain().size(), 100u);
}

TEST(UserDefaults, StandardFileFollowsTheConfigurationFolder) {
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  auto config = saved("XDG_CONFIG_HOME");
  auto home = saved("HOME");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(UserDefaults::standardFilePath(), "/cfg/brindlemoor/defaults.json");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(UserDefaults::standardFilePath(), "/home/u/.config/brindlemoor/defaults.json");
  ::unsetenv("HOME");
  EXPECT_EQ(UserDefaults::standardFilePath(), std::nullopt);
  auto restore = [](const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  };
  restore("XDG_CONFIG_HOME", config);
  restore("HOME", home);

  auto memory = UserDefaults::inMemory();
  auto previous = UserDefaults::setStandard(memory);
  EXPECT_EQ(UserDefaults::standard(), memory);
  UserDefaults::setStandard(previous);
}
