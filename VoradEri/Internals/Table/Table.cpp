#include "VoradEri/Internals/Table/Table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

namespace {

constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

using Kind = TableType::Kind;

// The remainder with the sign of the dividend, as the shapes define it.
long long remainder(long long value, long long n) {
  return value % n;
}

std::shared_ptr<Table> tableFromChannel(size_t frames, const std::vector<float>& channel) {
  auto table = std::make_shared<Table>(TableType::Kind::sine, 0.0f, frames);
  // A channel shorter than the file says leaves the rest of the table silent.
  std::vector<float> samples(frames, 0.0f);
  std::copy_n(channel.begin(), std::min(frames, channel.size()), samples.begin());
  table->setContent(std::move(samples));
  return table;
}

}  // namespace

Table::Table(TableType type, float phase, size_t count)
    : content_(count, 0.0f), phase_(phase), type_(std::move(type)) {
  if (type_.kind == Kind::harmonic) {
    fillHarmonic(type_.partials);
  } else {
    fill(type_.kind);
  }
}

Table::Table(std::vector<float> content, float phase)
    : content_(std::move(content)), phase_(phase), type_(Kind::custom) {}

std::shared_ptr<Table> Table::fromFile(platform::audio::AVAudioFile& file) {
  const auto length = file.length();
  if (length < 0) return nullptr;
  PCMBuffer buffer;
  try {
    buffer = makeBuffer(file);
  } catch (const platform::audio::AudioError&) {
    return nullptr;
  }
  auto channels = buffer ? toFloatChannelData(*buffer) : std::nullopt;
  if (!channels) return nullptr;
  if (length == 0 || channels->empty()) return std::make_shared<Table>(Kind::sine, 0.0f, 0);
  return tableFromChannel(static_cast<size_t>(length), channels->front());
}

std::shared_ptr<Table> Table::fromURL(const std::string& url) {
  PCMBuffer buffer;
  try {
    buffer = makeBuffer(url);
  } catch (const platform::audio::AudioError&) {
    return nullptr;
  }
  if (!buffer || buffer->floatChannelData() == nullptr) return nullptr;
  auto channels = toFloatChannelData(*buffer);
  if (!channels || channels->empty()) return nullptr;
  return tableFromChannel(buffer->frameLength(), channels->front());
}

void Table::setPhase(float phase) {
  if (std::isnan(phase) || phase <= 0) {
    phase_ = 0;
  } else {
    phase_ = phase > 1 ? 1.0f : phase;
  }
}

size_t Table::checked(size_t index) const {
  if (index >= content_.size()) throw std::out_of_range("Table index out of range");
  return index;
}

float& Table::operator[](size_t index) {
  return content_[checked(index)];
}

float Table::operator[](size_t index) const {
  return content_[checked(index)];
}

std::vector<float> Table::subrange(size_t begin, size_t end) const {
  if (begin > end || end > content_.size()) throw std::out_of_range("Table range out of range");
  return {content_.begin() + static_cast<std::ptrdiff_t>(begin),
          content_.begin() + static_cast<std::ptrdiff_t>(end)};
}

void Table::replaceSubrange(size_t begin, size_t end, const std::vector<float>& samples) {
  if (begin > end || end > content_.size()) throw std::out_of_range("Table range out of range");
  content_.erase(content_.begin() + static_cast<std::ptrdiff_t>(begin),
                 content_.begin() + static_cast<std::ptrdiff_t>(end));
  content_.insert(content_.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin(),
                  samples.end());
}

void Table::swapAt(size_t i, size_t j) {
  std::swap(content_[checked(i)], content_[checked(j)]);
}

long long Table::phaseOffset() const {
  const float product = static_cast<float>(content_.size()) * phase_;
  // Beyond what a frame index can be, the offset is no offset at all.
  if (!std::isfinite(product) || std::fabs(product) > 9.0e15f) return 0;
  return static_cast<long long>(product);
}

void Table::fill(Kind kind) {
  const auto n = static_cast<long long>(content_.size());
  if (n == 0) return;
  const float nf = static_cast<float>(n);
  const float slope4 = 4 / nf;
  const float slope2 = 2 / nf;
  for (long long i = 0; i < n; ++i) {
    const long long c = phaseOffset();
    const long long m = remainder(i + c, n);
    const float mf = static_cast<float>(m);
    const bool firstHalf = m < n / 2;
    float& x = content_[static_cast<size_t>(i)];
    switch (kind) {
      case Kind::sine:
        x = std::sin(static_cast<float>(i + c) * twoPi / nf);
        break;
      case Kind::triangle:
        x = firstHalf ? mf * slope4 - 1 : 3 - mf * slope4;
        break;
      case Kind::square:
        x = firstHalf ? -1.0f : 1.0f;
        break;
      case Kind::sawtooth:
        x = (mf + mf) / nf - 1;
        break;
      case Kind::reverseSawtooth:
        x = 1 - (mf + mf) / nf;
        break;
      case Kind::positiveSine:
        x = std::sin(static_cast<float>(i + c) * twoPi / nf) * 0.5f + 0.5f;
        break;
      case Kind::positiveTriangle:
        x = firstHalf ? mf * slope2 : 2 - mf * slope2;
        break;
      case Kind::positiveSquare:
        x = firstHalf ? 0.0f : 1.0f;
        break;
      case Kind::positiveSawtooth:
        x = mf / nf;
        break;
      case Kind::positiveReverseSawtooth:
        x = 1 - mf / nf;
        break;
      case Kind::zero:
        x = 0;
        break;
      case Kind::custom:
      case Kind::harmonic:
        break;
    }
  }
}

void Table::fillTriangle() {
  fill(Kind::triangle);
}
void Table::fillSquare() {
  fill(Kind::square);
}
void Table::fillPositiveTriangle() {
  fill(Kind::positiveTriangle);
}
void Table::fillPositiveSquare() {
  fill(Kind::positiveSquare);
}
void Table::fillZero() {
  fill(Kind::zero);
}

void Table::fillHarmonic(const std::vector<float>& partials) {
  const auto n = static_cast<long long>(content_.size());
  if (n == 0) return;
  const float nf = static_cast<float>(n);
  for (long long i = 0; i < n; ++i) {
    const long long c = phaseOffset();
    float sum = std::sin(static_cast<float>(i + c) * twoPi / nf);
    for (size_t j = 0; j < partials.size(); ++j) {
      const auto partial = static_cast<long long>(j + 2);
      sum += partials[j] * std::sin(static_cast<float>(c + i * partial) * twoPi / nf);
    }
    content_[static_cast<size_t>(i)] = sum;
  }
}

namespace {

// Adds harmonics 1 ... count of sines with `amplitude(h)` to `samples`.
template <typename Amplitude>
void addHarmonics(std::vector<float>& samples, int count, long long offset, Amplitude amplitude) {
  const auto n = static_cast<long long>(samples.size());
  if (n == 0) return;
  const float nf = static_cast<float>(n);
  for (int h = 1; h <= count; ++h) {
    const float hf = static_cast<float>(h);
    const float w = (hf + hf) * pi;
    const float a = amplitude(h);
    for (long long i = 0; i < n; ++i) {
      float& x = samples[static_cast<size_t>(i)];
      x = std::sin(static_cast<float>(i + offset) * w / nf) * a + x;
    }
  }
}

}  // namespace

void Table::sawtooth(int harmonicCount, bool clear) {
  phase_ = 0;
  if (clear) std::fill(content_.begin(), content_.end(), 0.0f);
  addHarmonics(content_, harmonicCount, phaseOffset(),
               [](int h) { return 1 / static_cast<float>(h); });
}

void Table::square(int harmonicCount, bool clear) {
  phase_ = 0;
  if (clear) std::fill(content_.begin(), content_.end(), 0.0f);
  addHarmonics(content_, harmonicCount, phaseOffset(),
               [](int h) { return static_cast<float>(h % 2) / static_cast<float>(h); });
}

void Table::triangle(int harmonicCount, bool clear) {
  phase_ = 0;
  if (clear) std::fill(content_.begin(), content_.end(), 0.0f);
  addHarmonics(content_, harmonicCount, phaseOffset(), [](int h) {
    if (h % 2 == 0) return 0.0f;
    const float square = static_cast<float>(h * h);
    return (h - 1) % 4 == 0 ? 1 / square : -1 / square;
  });
}

void Table::pulse(int harmonicCount, float width) {
  phase_ = 0;
  std::fill(content_.begin(), content_.end(), width);
  const auto n = static_cast<long long>(content_.size());
  // An empty table has no cycle to shift within.
  if (n == 0) return;
  const float nf = static_cast<float>(n);
  const float shiftFloat = nf * width * 0.5f;
  const long long shift = std::isfinite(shiftFloat) ? static_cast<long long>(shiftFloat) % n : 0;
  const long long c = phaseOffset();
  for (int h = 1; h <= harmonicCount; ++h) {
    const float hf = static_cast<float>(h);
    const float amplitude = std::sin(hf * pi * width) * (2 / (hf * pi));
    const float w = (hf + hf) * pi;
    for (long long i = 0; i < n; ++i) {
      // Kept within the table for a negative width as well.
      const long long t = ((i + shift) % n + n) % n;
      float& x = content_[static_cast<size_t>(t)];
      x = std::cos(static_cast<float>(i + c) * w / nf) * amplitude + x;
    }
  }
  for (float& x : content_) x = (x + x) - 1;
}

std::tuple<float, float, float> Table::extremes() const {
  float minimum = 999999;
  float maximum = -999999;
  float absMax = -1;
  for (float x : content_) {
    if (x < minimum) minimum = x;
    if (x > maximum) maximum = x;
    if (std::fabs(x) > absMax) absMax = std::fabs(x);
  }
  return {minimum, maximum, absMax};
}

void Table::normalize() {
  float absMax = -1;
  for (float x : content_) absMax = std::max(absMax, std::fabs(x));
  std::string text = "absMax = ";
  detail::describe(text, absMax);
  if (absMax > 0.000001f) {
    for (float& x : content_) x /= absMax;
    Log(OSLog::general(), OSLogType::info, "normalize()", text + ": NOW NORMALIZED");
  } else {
    Log(OSLog::general(), OSLogType::info, "normalize()", text + ": NOT NORMALIZED");
  }
}

void Table::reverse() {
  std::reverse(content_.begin(), content_.end());
}

void Table::invert() {
  for (float& x : content_) x = -x;
}

float Table::distance(const Table& other) const {
  const size_t n = content_.size();
  if (other.content_.size() < n) return std::numeric_limits<float>::quiet_NaN();
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const float d = content_[i] - other.content_[i];
    sum += d * d;
  }
  return std::sqrt(sum) / static_cast<float>(n);
}

}  // namespace VoradEri
