#pragma once
// Stand-in for reading a URL's whole text (NSString stringWithContentsOfURL:
// encoding:error: with the ASCII encoding), over real HTTP through libcurl.
//
// A read follows redirects and gives up when it cannot connect, or when the
// body stalls, for about a minute (so a check at start-up never hangs). An
// HTTP error status, a transport failure or a body that is not 7-bit ASCII is
// a failed read with an error text. The call blocks its thread; any thread.
//
// Observable and steerable for tests: the URLs requested are recorded, a host
// can be pointed at another base URL (the way a name resolves to a test
// server), the time-outs can be shortened, and the transport can be replaced
// by a fake.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

// NSURL URLWithString: a text that parses as an absolute URL with a scheme
// and a host.
bool isValidURL(const std::string& text);

// The body at `url` as ASCII text, or none with `*error` set (when given).
std::optional<std::string> stringWithContentsOfURL(const std::string& url,
                                                   std::string* error = nullptr);

// What one transport call answers: the body, or none and an error text.
struct URLFetch {
  std::optional<std::string> body;
  std::string error;
};
using URLTransport = std::function<URLFetch(const std::string& url)>;

struct URLTimeouts {
  long connectSeconds = 60;
  long lowSpeedSeconds = 60;  // less than one byte per second for this long
};

// Requests for `host` go to `baseURL` ("http://127.0.0.1:8080") instead,
// keeping path and query; none removes the redirection.
void redirectHost(const std::string& host, std::optional<std::string> baseURL);
// Replaces libcurl by `transport` (receives the URL after host redirection);
// nullptr restores libcurl.
void setURLTransport(URLTransport transport);
void setURLTimeouts(URLTimeouts timeouts);
// Every URL read so far, as the caller gave it, in order.
std::vector<std::string> requestedURLs();
// Drops redirections, the fake transport, the record and custom time-outs.
void resetURLText();

}  // namespace platform::foundation
