#pragma once
// Stand-in for reading a URL's whole text (NSString stringWithContentsOfURL:
// encoding:error: with the ASCII encoding), over real HTTP through libcurl.
//
// A read follows redirects and gives up when it cannot connect, or when the
// body stalls, for about a minute; a caller that must not wait that long, or
// read an endless body, gives limits of its own. The body of an HTTP error
// status is handed on like any other, as the platform's read does. A
// transport failure, a body that is not 7-bit ASCII or one beyond the limits
// is a failed read with an error text. The call blocks its thread; any
// thread.
//
// Observable and steerable for tests: the latest requests are recorded (URL
// and limits), a host can be pointed at another base URL (the way a name
// resolves to a test server), the time-outs can be shortened, and the
// transport can be replaced by a fake.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

// NSURL URLWithString: a text that parses as an absolute URL with a scheme
// and a host.
bool isValidURL(const std::string& text);

// Bounds on one read; 0 leaves a bound off.
struct URLReadLimits {
  double deadlineSeconds = 0;  // the whole read, connecting included
  std::size_t maxBytes = 0;    // the body
  bool operator==(const URLReadLimits&) const = default;
};

// The body at `url` as ASCII text, or none with `*error` set (when given).
std::optional<std::string> stringWithContentsOfURL(const std::string& url,
                                                   std::string* error = nullptr,
                                                   URLReadLimits limits = {});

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
struct URLRequest {
  std::string url;  // as the caller gave it
  URLReadLimits limits;
};
// The latest reads (at most the last 256), oldest first.
std::vector<URLRequest> requests();
// Their URLs.
std::vector<std::string> requestedURLs();
// Drops redirections, the fake transport, the record and custom time-outs.
void resetURLText();

}  // namespace platform::foundation
