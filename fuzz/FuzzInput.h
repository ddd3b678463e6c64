#pragma once
// Cutting one fuzzer input into the pieces a target feeds its parser.

#include <cstddef>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

// Reads the input front to back; past the end every read answers 0 or empty.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

  bool empty() const { return bytes_.empty(); }
  uint8_t byte() {
    if (bytes_.empty()) return 0;
    uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
    return w;
  }
  // Up to `count` bytes.
  std::vector<uint8_t> take(size_t count) {
    count = count < bytes_.size() ? count : bytes_.size();
    std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + count);
    bytes_ = bytes_.subspan(count);
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Writes the input to this process's scratch file, for parsers that only open
// paths (`extension`, dot included, for loaders that go by it); answers the
// path, or "" when it cannot be written.
inline std::string writeScratchFile(const char* kind, const uint8_t* data, size_t size,
                                    const char* extension = "") {
  const std::string path =
      "/tmp/fuzz-" + std::string(kind) + "-" + std::to_string(getpid()) + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  const bool written = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written ? path : "";
}

}  // namespace fuzzing
