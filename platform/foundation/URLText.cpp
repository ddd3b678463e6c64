#include "platform/foundation/URLText.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform::foundation {
namespace {

struct State {
  std::mutex mutex;
  std::map<std::string, std::string> redirects;
  URLTransport transport;
  URLTimeouts timeouts;
  std::deque<URLRequest> requested;  // bounded: long use never grows it
};

constexpr std::size_t kRequestsKept = 256;

State& state() {
  static auto* s = new State;
  return *s;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(h, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
  }
};

std::string applyRedirect(const std::string& url) {
  UrlHandle parsed;
  if (curl_url_set(parsed.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  auto host = parsed.get(CURLUPART_HOST);
  if (!host) return url;
  std::string base;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.redirects.find(*host);
    if (it == s.redirects.end()) return url;
    base = it->second;
  }
  std::string rewritten = base + parsed.get(CURLUPART_PATH).value_or("/");
  if (auto query = parsed.get(CURLUPART_QUERY)) rewritten += "?" + *query;
  return rewritten;
}

struct Body {
  std::string text;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* userData) {
  auto* body = static_cast<Body*>(userData);
  const size_t n = size * count;
  if (body->maxBytes != 0 && n > body->maxBytes - body->text.size()) {
    body->tooLarge = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, n);
  return n;
}

std::string tooLargeText(std::size_t maxBytes) {
  return "the body is larger than " + std::to_string(maxBytes) + " bytes";
}

URLFetch curlFetch(const std::string& url, URLTimeouts timeouts, URLReadLimits limits) {
  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {std::nullopt, "could not start a transfer"};
  Body body;
  body.maxBytes = limits.maxBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (limits.deadlineSeconds > 0) {
    // At least 1 ms: 0 would mean no deadline at all.
    const double ms = std::ceil(limits.deadlineSeconds * 1000);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(ms, 1e9)));
  }
  if (limits.maxBytes > 0) {
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.maxBytes));
  }
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
  CURLcode code = curl_easy_perform(curl.get());
  if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return {std::nullopt, tooLargeText(limits.maxBytes)};
  }
  if (code != CURLE_OK) {
    return {std::nullopt, errorText[0] ? std::string(errorText) : curl_easy_strerror(code)};
  }
  return {std::move(body.text), ""};
}

bool isAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool isValidURL(const std::string& text) {
  UrlHandle parsed;
  if (curl_url_set(parsed.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  return parsed.get(CURLUPART_SCHEME).has_value() && parsed.get(CURLUPART_HOST).has_value();
}

std::optional<std::string> stringWithContentsOfURL(const std::string& url, std::string* error,
                                                   URLReadLimits limits) {
  URLTransport transport;
  URLTimeouts timeouts;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.requested.push_back({url, limits});
    if (s.requested.size() > kRequestsKept) s.requested.pop_front();
    transport = s.transport;
    timeouts = s.timeouts;
  }
  const std::string target = applyRedirect(url);
  URLFetch fetched = transport ? transport(target) : curlFetch(target, timeouts, limits);
  if (fetched.body && limits.maxBytes != 0 && fetched.body->size() > limits.maxBytes) {
    fetched = {std::nullopt, tooLargeText(limits.maxBytes)};
  }
  if (fetched.body && !isAscii(*fetched.body)) {
    fetched = {std::nullopt, "the body is not ASCII text"};
  }
  if (!fetched.body && error) *error = fetched.error;
  return fetched.body;
}

void redirectHost(const std::string& host, std::optional<std::string> baseURL) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (baseURL) {
    s.redirects[host] = *baseURL;
  } else {
    s.redirects.erase(host);
  }
}

void setURLTransport(URLTransport transport) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.transport = std::move(transport);
}

void setURLTimeouts(URLTimeouts timeouts) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.timeouts = timeouts;
}

std::vector<URLRequest> requests() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return {s.requested.begin(), s.requested.end()};
}

std::vector<std::string> requestedURLs() {
  std::vector<std::string> urls;
  for (auto& request : requests()) urls.push_back(std::move(request.url));
  return urls;
}

void resetURLText() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.redirects.clear();
  s.transport = nullptr;
  s.timeouts = {};
  s.requested.clear();
}

}  // namespace platform::foundation
