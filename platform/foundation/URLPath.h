#pragma once
// The path operations of NSURL on file locations, written as plain paths
// ("/folder/clip.wav"). Pure text operations; safe anywhere.

#include <string>

namespace platform::foundation {

struct URLPath {
  // "clip.wav" of "/folder/clip.wav"; "" for "/".
  static std::string lastPathComponent(const std::string& url);
  // "wav" of "/folder/clip.wav"; "" when the last component has no extension.
  static std::string pathExtension(const std::string& url);
  // "/folder/clip" of "/folder/clip.wav"; unchanged without an extension.
  static std::string deletingPathExtension(const std::string& url);
  // "/folder/clip.caf" of "/folder/clip" and "caf"; unchanged for "".
  static std::string appendingPathExtension(const std::string& url, const std::string& extension);
  // "/folder" of "/folder/clip.wav".
  static std::string deletingLastPathComponent(const std::string& url);
  // "/folder/clip.wav" of "/folder" and "clip.wav".
  static std::string appendingPathComponent(const std::string& url, const std::string& component);
};

}  // namespace platform::foundation
