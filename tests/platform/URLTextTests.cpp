#include <gmock/gmock.h>
#include <gtest/gtest.h>

// The packaged library is built with these; the header must agree on layouts.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/URLText.h"
#include "tests/support/HeldSideWatch.h"

using namespace platform::foundation;
using ::testing::HasSubstr;

namespace {

// A loopback HTTP server on a free port, serving on its own thread.
class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so base() is right once the constructor returns.
    // The wait below matters too: stop() has no effect on a server that is not yet running, and
    // the destructor's join would then never return.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    // Makes listen_after_bind return, which lets the join finish. Destroying a thread still
    // joinable would end the process.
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
  // Runs once the test body has returned, when a transport lambda that captured its locals would
  // dangle if a later test still called it.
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
  // One entry for two HTTP requests, and it holds the URL the caller gave, not the loopback one.
  EXPECT_EQ(requestedURLs(), std::vector<std::string>{"https://updates.example.com/old"});
}

TEST_F(URLTextTest, FailuresCarryAnErrorText) {
  LoopbackServer server;
  server.server().Get("/accented", [](const httplib::Request&, httplib::Response& res) {
    // Two bytes that form valid UTF-8 but are not ASCII, so the read fails although the server
    // answers with success.
    res.set_content("caf\xc3\xa9", "text/plain");
  });
  struct Case {
    std::string url;
  } cases[] = {{server.base() + "/accented"}, {"http://127.0.0.1:1/refused"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(stringWithContentsOfURL(c.url, &error)) << c.url;
    EXPECT_FALSE(error.empty()) << c.url;
  }
}

TEST_F(URLTextTest, AnErrorStatusHandsItsPageOn) {
  LoopbackServer server;
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>Not Found</html>", "text/html");
  });
  std::string error;
  EXPECT_EQ(stringWithContentsOfURL(server.base() + "/gone", &error), "<html>Not Found</html>");
  // An empty optional is not equal to "", so this tells a page without text from a failed read.
  EXPECT_EQ(stringWithContentsOfURL(server.base() + "/nothing-here"), "") << "an empty 404 page";
}

TEST_F(URLTextTest, ADeadlineEndsAReadThatTricklesForever) {
  std::atomic<bool> release{false};  // outlives the server's threads, which read it
  LoopbackServer server;
  // Two bytes a second keep a low-speed time-out from ever firing.
  server.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      while (!release && sink.is_writable()) {
        sink.write("{ ", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      sink.done();
      return true;
    });
  });
  std::string error;
  // The provider goes on until release is set, which happens only after this call returns, so the
  // read has to end by its own limit of 0.3.
  EXPECT_FALSE(stringWithContentsOfURL(server.base() + "/trickle", &error, {0.3, 0}));
  release = true;
  EXPECT_FALSE(error.empty());
}

TEST_F(URLTextTest, ABodyBeyondTheSizeLimitFailsWhetherOrNotItsLengthIsAnnounced) {
  LoopbackServer server;
  const std::string big(100'000, 'x');
  server.server().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  server.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // 100 writes of 1000 bytes give the same 100,000 as the other route, but without a
      // Content-Length. The is_writable test ends the loop early when the client hangs up.
      for (int i = 0; i < 100 && sink.is_writable(); ++i) sink.write(big.data(), 1000);
      sink.done();
      return true;
    });
  });
  for (const char* path : {"/announced", "/chunked"}) {
    std::string error;
    // The limit is inclusive: 100,000 bytes fail against 99,999 and pass against 100,000 below.
    EXPECT_FALSE(stringWithContentsOfURL(server.base() + path, &error, {0, 99'999})) << path;
    EXPECT_NE(error.find("larger than 99999 bytes"), std::string::npos) << path << ": " << error;
    auto whole = stringWithContentsOfURL(server.base() + path, &error, {0, 100'000});
    ASSERT_TRUE(whole) << path << ": " << error;
    EXPECT_EQ(whole->size(), 100'000u) << path;
  }
  // A fake transport is held to the same limit.
  setURLTransport([&](const std::string&) { return URLFetch{big, ""}; });
  EXPECT_FALSE(stringWithContentsOfURL("https://h.example/", nullptr, {0, 10}));
  // The failed read is recorded too, with the limits it was given.
  EXPECT_EQ(requests().back().limits, (URLReadLimits{0, 10}));
}

TEST_F(URLTextTest, TheRecordOfRequestsKeepsOnlyTheLatest) {
  setURLTransport([](const std::string&) { return URLFetch{std::string("ok"), ""}; });
  for (int i = 0; i < 1000; ++i) stringWithContentsOfURL("https://h.example/" + std::to_string(i));
  auto urls = requestedURLs();
  // Of requests 0 to 999 the last 256 stay, so the oldest one left is 1000 - 256 = 744.
  ASSERT_EQ(urls.size(), 256u);
  EXPECT_EQ(urls.front(), "https://h.example/744");
  EXPECT_EQ(urls.back(), "https://h.example/999");
}

TEST_F(URLTextTest, AStalledBodyEndsAfterTheLowSpeedTimeOut) {
  // Declared before the server, so that it outlives the server's threads,
  // which read it until the server stops.
  std::atomic<bool> release{false};
  LoopbackServer server;
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("{", 1);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sink.done();
      return true;
    });
  });
  setURLTimeouts({1, 1});
  // The body stays stalled until the read has returned, so a read that
  // waited for it would never return: after a minute the body is let go, so
  // that it does and the test fails on it. The read ends by the low-speed
  // rule of one second, and says so: under the default rule (a minute) it
  // would say 60 seconds.
  testsupport::HeldSideWatch watch(60, [&] { release = true; });
  std::optional<std::string> read;
  std::string error;
  EXPECT_TRUE(watch.returnsWhileHeld(
      [&] { read = stringWithContentsOfURL(server.base() + "/slow", &error); }))
      << "the read waited for the body";
  // Needed when the test passes as well: the provider waits on this flag alone, without looking at
  // the sink, so the server's destructor would otherwise wait for it for ever.
  release = true;
  EXPECT_FALSE(read);
  EXPECT_THAT(error, HasSubstr("the last 1 seconds"));
}

TEST_F(URLTextTest, FakeTransportSeesTheRedirectedUrlAndNonAsciiStillFails) {
  std::vector<std::string> seen;
  setURLTransport([&](const std::string& url) {
    seen.push_back(url);
    // The fake reports no error for either URL; the byte 0xFF is refused afterwards, by the same
    // ASCII rule that real bodies meet.
    return URLFetch{url.ends_with("/a") ? std::string("ok") : std::string("\xff"), ""};
  });
  redirectHost("h.example", "http://fake:9");
  EXPECT_EQ(stringWithContentsOfURL("https://h.example/a"), "ok");
  EXPECT_FALSE(stringWithContentsOfURL("https://h.example/b"));
  EXPECT_EQ(seen, (std::vector<std::string>{"http://fake:9/a", "http://fake:9/b"}));
}

// Uses no fixture, as the check leaves nothing to reset. The last case is a well-formed relative
// path, refused because it has neither scheme nor host.
TEST(URLValidity, NeedsSchemeAndHost) {
  EXPECT_TRUE(isValidURL("https://marrowfield.com/brindlemoor-version-check"));
  EXPECT_FALSE(isValidURL("not a url"));
  EXPECT_FALSE(isValidURL("/just/a/path"));
}
