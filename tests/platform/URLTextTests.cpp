#include <gtest/gtest.h>

// The packaged library is built with these; the header must agree on layouts.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/URLText.h"

using namespace platform::foundation;

namespace {

// A loopback HTTP server on a free port, serving on its own thread.
class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class URLTextTest : public ::testing::Test {
 protected:
  void TearDown() override { resetURLText(); }
};

}  // namespace

TEST_F(URLTextTest, ReadsAsciiBodyThroughARedirectedHostAndFollowsRedirects) {
  LoopbackServer server;
  server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/check?x=1");
  });
  server.server().Get("/check", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"version\":\"" + req.get_param_value("x") + "\"}", "application/json");
  });
  redirectHost("updates.example.com", server.base());

  std::string error;
  auto text = stringWithContentsOfURL("https://updates.example.com/old", &error);
  ASSERT_TRUE(text) << error;
  EXPECT_EQ(*text, "{\"version\":\"1\"}");
  EXPECT_EQ(requestedURLs(), std::vector<std::string>{"https://updates.example.com/old"});
}

TEST_F(URLTextTest, FailuresCarryAnErrorText) {
  LoopbackServer server;
  server.server().Get("/accented", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xc3\xa9", "text/plain");
  });
  // Every other path answers 404.
  struct Case {
    std::string url;
  } cases[] = {
      {server.base() + "/accented"}, {server.base() + "/missing"}, {"http://127.0.0.1:1/refused"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(stringWithContentsOfURL(c.url, &error)) << c.url;
    EXPECT_FALSE(error.empty()) << c.url;
  }
}

TEST_F(URLTextTest, AStalledBodyEndsAfterTheLowSpeedTimeOut) {
  LoopbackServer server;
  std::atomic<bool> release{false};
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("{", 1);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sink.done();
      return true;
    });
  });
  setURLTimeouts({1, 1});
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(stringWithContentsOfURL(server.base() + "/slow"));
  release = true;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(URLTextTest, FakeTransportSeesTheRedirectedUrlAndNonAsciiStillFails) {
  std::vector<std::string> seen;
  setURLTransport([&](const std::string& url) {
    seen.push_back(url);
    return URLFetch{url.ends_with("/a") ? std::string("ok") : std::string("\xff"), ""};
  });
  redirectHost("h.example", "http://fake:9");
  EXPECT_EQ(stringWithContentsOfURL("https://h.example/a"), "ok");
  EXPECT_FALSE(stringWithContentsOfURL("https://h.example/b"));
  EXPECT_EQ(seen, (std::vector<std::string>{"http://fake:9/a", "http://fake:9/b"}));
}

TEST(URLValidity, NeedsSchemeAndHost) {
  EXPECT_TRUE(isValidURL("https://marrowfield.com/brindlemoor-version-check"));
  EXPECT_FALSE(isValidURL("not a url"));
  EXPECT_FALSE(isValidURL("/just/a/path"));
}
