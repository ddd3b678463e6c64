/*
 * Makes identifiers by filling sixteen bytes from one generator shared by the process and then
 * fixing the version and variant bits, and writes them out as text.
 */
#include "hotkey/UUID.h"

#include <mutex>
#include <random>

#include <fmt/format.h>

namespace HotKey {

UUID UUID::random() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  UUID uuid;
  {
    // Drawing a word changes the shared generator's state, so both words are taken under the lock.
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < uuid.bytes.size(); i += 8) {
      uint64_t word = generator();
      for (size_t j = 0; j < 8; ++j) uuid.bytes[i + j] = uint8_t(word >> (8 * j));
    }
  }
  uuid.bytes[6] = (uuid.bytes[6] & 0x0F) | 0x40;  // version 4
  uuid.bytes[8] = (uuid.bytes[8] & 0x3F) | 0x80;  // variant 1
  return uuid;
}

std::string UUID::uuidString() const {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

}  // namespace HotKey
