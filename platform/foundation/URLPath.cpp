#include "platform/foundation/URLPath.h"

namespace platform::foundation {
namespace {

// Where the last component starts, ignoring trailing slashes.
std::string::size_type lastComponentStart(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.size();
  auto slash = path.rfind('/', end);
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string::size_type extensionDot(const std::string& path) {
  const auto start = lastComponentStart(path);
  const auto dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= start || dot + 1 >= path.size()) return std::string::npos;
  return dot;
}

}  // namespace

std::string URLPath::lastPathComponent(const std::string& url) {
  const auto start = lastComponentStart(url);
  const auto end = url.find_last_not_of('/');
  if (end == std::string::npos) return url.empty() ? "" : "/";
  return url.substr(start, end + 1 - start);
}

std::string URLPath::pathExtension(const std::string& url) {
  const auto dot = extensionDot(url);
  return dot == std::string::npos ? "" : url.substr(dot + 1);
}

std::string URLPath::deletingPathExtension(const std::string& url) {
  const auto dot = extensionDot(url);
  return dot == std::string::npos ? url : url.substr(0, dot);
}

std::string URLPath::appendingPathExtension(const std::string& url, const std::string& extension) {
  return extension.empty() ? url : url + "." + extension;
}

std::string URLPath::deletingLastPathComponent(const std::string& url) {
  const auto start = lastComponentStart(url);
  if (start == 0) return url.rfind('/', 0) == 0 ? "/" : ".";
  const auto end = url.find_last_not_of('/', start - 1);
  return end == std::string::npos ? "/" : url.substr(0, end + 1);
}

std::string URLPath::appendingPathComponent(const std::string& url, const std::string& component) {
  if (url.empty()) return component;
  return url.back() == '/' ? url + component : url + "/" + component;
}

}  // namespace platform::foundation
