#pragma once
// What the audio-file roads may do to files beside the ones they were given:
// temporary files are new, uniquely named files of their own, and nothing is
// removed that is not a file (a folder is never removed on a caller's
// behalf).

#include <optional>
#include <string>

#include "platform/foundation/NSError.h"

namespace VoradEri::outputfiles {

// Where a location (a plain path or a "file://" URL, in the application's
// view) lives on this machine's disk.
std::string onDisk(const std::string& url);

// True when something stands at the location that is not a regular file
// (links followed): a folder, a FIFO, a device.
bool isNotAFile(const std::string& url);

// Whether two locations reach one file on disk (the same device and inode:
// a link, "..", a second hard link), or one path once resolved when neither
// exists yet. Writing to one would destroy the other.
bool isSameFile(const std::string& first, const std::string& second);

// The file manager's fileExistsAtPath for a path or "file://" URL: something
// stands at the location (links followed).
bool exists(const std::string& url);

// The file manager's isReadableFileAtPath for a path or "file://" URL.
bool isReadableFile(const std::string& url);

// The file manager's copyItem for paths or "file://" URLs: the error when
// the copy fails (an item already at `to` included).
std::optional<platform::foundation::NSError> copyItem(const std::string& from,
                                                      const std::string& to);

// Removes the one file (or link) at the location through the file manager,
// never recursively; anything that is not a regular file or a link is
// refused. Answers the failure's description, none on success.
std::optional<std::string> removeFile(const std::string& url);

// Creates a new empty file in the folder of `besideURL`, named `name`,
// `tag`, a unique part and the extension; created exclusively, so it is
// never a file that existed. `name` is cut short (where a character begins)
// as far as the folder's limit on a name's length needs, so that a long name
// still gets a file beside it. Its location, written like `besideURL`; none
// on failure.
std::optional<std::string> createUniqueFile(const std::string& besideURL, const std::string& name,
                                            const std::string& tag, const std::string& extension);

}  // namespace VoradEri::outputfiles
