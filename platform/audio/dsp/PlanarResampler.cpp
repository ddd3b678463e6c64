#include "platform/audio/dsp/PlanarResampler.h"

#include <soxr.h>

#include <cmath>

namespace platform::audio {

namespace {

bool usable(double rate) {
  return rate > 0 && std::isfinite(rate);
}

soxr_t create(double inRate, double outRate, uint32_t channels, unsigned long flags) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, flags);
  soxr_t soxr = soxr_create(inRate, outRate, channels, &error, &io, &quality, nullptr);
  if (error != nullptr && soxr != nullptr) {
    soxr_delete(soxr);
    return nullptr;
  }
  return soxr;
}

}  // namespace

std::unique_ptr<PlanarResampler> PlanarResampler::make(double inRate, double outRate,
                                                       uint32_t channels) {
  if (!usable(inRate) || !usable(outRate) || channels == 0) return nullptr;
  soxr_t soxr = create(inRate, outRate, channels, 0);
  if (soxr == nullptr) return nullptr;
  std::unique_ptr<PlanarResampler> resampler(new PlanarResampler());
  resampler->soxr_ = soxr;
  resampler->channels_ = channels;
  resampler->ratio_ = outRate / inRate;
  return resampler;
}

std::unique_ptr<PlanarResampler> PlanarResampler::makeVariable(double maximumInputPerOutput,
                                                               double inputPerOutput,
                                                               uint32_t channels) {
  if (!usable(maximumInputPerOutput) || !usable(inputPerOutput) ||
      inputPerOutput > maximumInputPerOutput || channels == 0)
    return nullptr;
  // Variable rate: libsoxr takes the largest ratio at creation, the current
  // one after.
  soxr_t soxr = create(maximumInputPerOutput, 1, channels, SOXR_VR);
  if (soxr == nullptr) return nullptr;
  std::unique_ptr<PlanarResampler> resampler(new PlanarResampler());
  resampler->soxr_ = soxr;
  resampler->channels_ = channels;
  resampler->variable_ = true;
  resampler->setInputPerOutput(inputPerOutput, 0);
  return resampler;
}

void PlanarResampler::setInputPerOutput(double inputPerOutput, size_t slewFrames) {
  if (!variable_ || !usable(inputPerOutput)) return;
  soxr_set_io_ratio(static_cast<soxr_t>(soxr_), inputPerOutput, slewFrames);
  ratio_ = 1 / inputPerOutput;
}

void PlanarResampler::clear() {
  soxr_clear(static_cast<soxr_t>(soxr_));
  if (variable_) soxr_set_io_ratio(static_cast<soxr_t>(soxr_), 1 / ratio_, 0);
}

PlanarResampler::~PlanarResampler() {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

long PlanarResampler::processInto(const float* const* in, size_t frames, size_t& taken,
                                  float* const* out, size_t room) {
  taken = 0;
  size_t made = 0;
  const soxr_error_t error = soxr_process(static_cast<soxr_t>(soxr_), in, in ? frames : 0, &taken,
                                          const_cast<float**>(out), room, &made);
  return error != nullptr ? -1 : static_cast<long>(made);
}

bool PlanarResampler::process(const float* const* in, size_t frames,
                              std::vector<std::vector<float>>& out) {
  if (out.size() < channels_) return false;
  std::vector<const float*> inputs(channels_);
  std::vector<float*> outputs(channels_);
  size_t consumed = 0;
  // Until every input frame is taken (or, draining, until nothing more comes).
  for (;;) {
    const size_t left = in ? frames - consumed : 0;
    const size_t room = static_cast<size_t>(std::ceil(left * ratio_)) + 256;
    const size_t base = out[0].size();
    for (uint32_t c = 0; c < channels_; ++c) {
      out[c].resize(base + room);
      outputs[c] = out[c].data() + base;
      if (in) inputs[c] = in[c] + consumed;
    }
    size_t taken = 0, made = 0;
    const soxr_error_t error =
        soxr_process(static_cast<soxr_t>(soxr_), in ? inputs.data() : nullptr, left, &taken,
                     outputs.data(), room, &made);
    for (uint32_t c = 0; c < channels_; ++c) out[c].resize(base + made);
    if (error != nullptr) return false;
    consumed += taken;
    if (in ? consumed >= frames : made < room) return true;
    if (in && taken == 0 && made == 0) return true;
  }
}

}  // namespace platform::audio
