#include "platform/audio/dsp/RateConverterStream.h"

#include <soxr.h>

#include <cmath>

namespace platform::audio {

std::unique_ptr<RateConverterStream> RateConverterStream::make(double inRate, double outRate,
                                                               uint32_t channels) {
  if (!(inRate > 0) || !(outRate > 0) || channels == 0 || channels > 64) return nullptr;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t soxr = soxr_create(inRate, outRate, channels, &error, &io, &quality, nullptr);
  if (error || !soxr) {
    if (soxr) soxr_delete(soxr);
    return nullptr;
  }
  auto stream = std::unique_ptr<RateConverterStream>(new RateConverterStream());
  stream->soxr_ = soxr;
  stream->channels_ = channels;
  stream->ratio_ = outRate / inRate;
  return stream;
}

RateConverterStream::~RateConverterStream() {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

std::vector<std::vector<float>> RateConverterStream::convert(const std::vector<const float*>& in,
                                                             uint32_t frames) {
  const size_t room = static_cast<size_t>(std::ceil(frames * ratio_)) + 64;
  std::vector<std::vector<float>> out(channels_, std::vector<float>(room));
  std::vector<float*> outPointers(channels_);
  for (uint32_t c = 0; c < channels_; ++c) outPointers[c] = out[c].data();
  std::vector<const float*> inPointers(in.begin(), in.end());
  inPointers.resize(channels_, nullptr);
  std::vector<float> silence;
  for (auto& pointer : inPointers) {
    if (pointer) continue;
    silence.assign(frames, 0.0f);
    pointer = silence.data();
  }
  size_t done = 0;
  const soxr_error_t error =
      soxr_process(static_cast<soxr_t>(soxr_), inPointers.data(), frames, nullptr,
                   outPointers.data(), room, &done);
  if (error) done = 0;
  for (auto& channel : out) channel.resize(done);
  return out;
}

}  // namespace platform::audio
