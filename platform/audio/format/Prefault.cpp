/*
 * Populates a block's pages for writing with one madvise call, whose result is ignored.
 */
#include "platform/audio/format/Prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::audio {

void prefaultForWriting(void* start, size_t bytes) {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (bytes < 16 * page) return;
  const auto from = reinterpret_cast<uintptr_t>(start);
  // madvise needs a page-aligned start, so the start is rounded down and the length grows to
  // match.
  const uintptr_t aligned = from & ~(page - 1);
  madvise(reinterpret_cast<void*>(aligned), from + bytes - aligned, MADV_POPULATE_WRITE);
}

}  // namespace platform::audio
