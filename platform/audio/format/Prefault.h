#pragma once
// Fresh memory about to be written whole: its pages brought in by one call
// rather than one fault each, which costs several times as much a page (on
// a virtual machine, an exit to the host every time).

#include <cstddef>

namespace platform::audio {

// Brings in the pages of [start, start + bytes) for writing. Advice only
// (kernels before 5.14 refuse it; the writes fault the pages in then): it
// never changes the bytes, so the edge pages it shares with neighbouring
// memory come to no harm. A few pages fault in cheaply enough: stretches
// under 16 pages are left alone.
void prefaultForWriting(void* start, size_t bytes);

// Room for `frames` samples in `channel`: a new block has its pages brought
// in before it is written.
template <typename Vector>
void reservePrefaulted(Vector& channel, size_t frames) {
  if (frames <= channel.capacity()) return;
  channel.reserve(frames);
  prefaultForWriting(channel.data(), channel.capacity() * sizeof(channel[0]));
}

}  // namespace platform::audio
