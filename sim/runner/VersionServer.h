#pragma once
// The version server of the simulated desktop: a real HTTP server on the
// loopback interface that answers the version-check document, with every
// request for the application's version host pointed at it (the way the
// host's name would resolve to it). It serves on its own thread from
// construction to destruction.

#include <memory>
#include <string>

namespace simrunner {

class VersionServer {
 public:
  // Serves {"version": latestVersion, "releaseNotes": releaseNotes} at the
  // version-check path and takes over the version-check URL's host.
  VersionServer(std::string latestVersion, std::string releaseNotes);
  ~VersionServer();
  VersionServer(const VersionServer&) = delete;
  VersionServer& operator=(const VersionServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string baseURL() const;
  // How many version documents it has answered. Any thread.
  int requests() const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace simrunner
