#pragma once
// The login items that "System Events" keeps: the applications opened when
// the user logs in. They live in a file under the user's home folder
// ("~/Library/Preferences/com.apple.loginitems.json", through
// platform/foundation's FileManager, so a test's or the runner's home
// folder holds them), read and written afresh on every call.
//
// Thread safety: every function is safe from any thread; a change is one
// read-modify-write under a process-wide lock. A file that cannot be read as
// the list is never overwritten: the calls answer an error instead.

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct LoginItem {
  std::string name;  // the application's file name without ".app"
  std::string path;
  bool hidden = false;
  bool operator==(const LoginItem&) const = default;
};

class LoginItems {
 public:
  // Where the list is kept, in the application's view of the disk.
  static std::string filePath();

  // The items in order; a missing file is an empty list. None when the file
  // is damaged.
  static std::optional<std::vector<LoginItem>> list();
  // Appends an item; false when the file is damaged or cannot be written.
  static bool add(const LoginItem& item);
  // Removes the first item of that name; false when there is none, or the
  // file is damaged or cannot be written.
  static bool remove(const std::string& name);

  // The name System Events gives the item of an application path:
  // "/Applications/Brindlemoor.app" is "Brindlemoor".
  static std::string nameForPath(const std::string& path);
};

}  // namespace sim
