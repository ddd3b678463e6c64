#pragma once
// Stand-in for NSTemporaryDirectory(): the process's folder for temporary
// files, with a trailing slash. It is the environment's TMPDIR when set,
// otherwise "/tmp/"; a test may point it elsewhere. Safe from any thread.

#include <optional>
#include <string>

namespace platform::foundation {

std::string NSTemporaryDirectory();
// Tests: the folder to answer from now on (a slash is added when missing);
// none restores the default.
void setTemporaryDirectory(std::optional<std::string> folder);

}  // namespace platform::foundation
