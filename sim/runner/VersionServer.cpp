/*
 * Answers the version-check path with one fixed JSON document over HTTP and sends the
 * version-check URL's host to this server. The constructor binds a port, starts the listening
 * thread and waits until it runs; only then does it redirect the host. The destructor lifts the
 * redirect before it stops the server and joins the thread. The request counter is written by the
 * handler and read by callers on other threads, so it is atomic.
 */
#include "sim/runner/VersionServer.h"

// The packaged library is built with these; the header must agree on layouts.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "application/VersionCheck.h"
#include "platform/foundation/URLText.h"

namespace simrunner {
namespace {

// The host of an absolute URL ("https://host/path" gives "host").
std::string hostOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(start, url.find('/', start) - start);
}

std::string pathOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto slash = url.find('/', start);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

struct VersionServer::Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;
  std::atomic<int> requests{0};
};

VersionServer::VersionServer(std::string latestVersion, std::string releaseNotes)
    : server_(std::make_unique<Server>()) {
  const std::string body =
      nlohmann::json{{"version", latestVersion}, {"releaseNotes", releaseNotes}}.dump();
  // The handler keeps this raw pointer. It stays valid because the Server lives on the heap and
  // the destructor joins the thread before freeing it.
  auto* server = server_.get();
  server->http.Get(pathOf(Brindlemoor::versionCheckURL),
                   [server, body](const httplib::Request&, httplib::Response& response) {
                     ++server->requests;
                     response.set_content(body, "application/json");
                   });
  server->port = server->http.bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts, since destroying a joinable std::thread would end the
  // program.
  if (server->port < 0) throw std::runtime_error("no free port on the loopback interface");
  // The port is already bound here; this call blocks its thread until stop().
  server->thread = std::thread([server] { server->http.listen_after_bind(); });
  while (!server->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  platform::foundation::redirectHost(hostOf(Brindlemoor::versionCheckURL), baseURL());
}

VersionServer::~VersionServer() {
  platform::foundation::redirectHost(hostOf(Brindlemoor::versionCheckURL), std::nullopt);
  // stop() makes listen_after_bind return; without it the join below would wait for ever.
  server_->http.stop();
  server_->thread.join();
}

std::string VersionServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(server_->port);
}

int VersionServer::requests() const {
  return server_->requests.load();
}

}  // namespace simrunner
