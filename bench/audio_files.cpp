// Audio files side by side with libsndfile itself, on the same generated
// file in one run: converting a WAVE file to AIFF (our converter against a
// libsndfile integer read/write loop, as sndfile-convert does it) and reading
// a whole file into a float buffer (against one sf_readf_float). The file is
// three minutes of 44.1 kHz stereo, 16-bit.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "VoradEri/AudioFiles/AVAudioFileUtilities.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/audio/files/AVAudioFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int rate = 44100;
// Widened before multiplying, so the product is computed as sf_count_t: 44100 * 180 = 7,938,000
// frames, or 15,876,000 samples over both channels.
constexpr sf_count_t frames = sf_count_t{rate} * 180;

// The path is built and the directory created on the first call only. The process id in the name
// keeps two simultaneous runs from writing over each other's files.
const std::string& folder() {
  static const std::string path = [] {
    auto dir = fs::temp_directory_path() / ("voraderi-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir.string();
  }();
  return path;
}

// A stereo 16-bit WAVE file of two detuned tones under a slow swell.
const std::string& source() {
  // The static's initializer writes the file once, and later calls just return its path, so both
  // sides of a comparison read identical input.
  static const std::string path = [] {
    const std::string file = folder() + "/source.wav";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    std::vector<short> block(2 * 4096);
    for (sf_count_t start = 0; start < frames; start += 4096) {
      // The frame count is no multiple of 4096: after 1937 full blocks, 4048 frames remain, and
      // this keeps the last write to those.
      const sf_count_t count = std::min<sf_count_t>(4096, frames - start);
      for (sf_count_t i = 0; i < count; ++i) {
        const double t = double(start + i) / rate;
        // The swell stays between 0.1 and 0.9, so samples peak at 18000 and fit a short.
        const double swell = 0.5 + 0.4 * std::sin(t * 0.3);
        block[2 * i] = short(20000 * swell * std::sin(2 * M_PI * 440 * t));
        block[2 * i + 1] = short(20000 * swell * std::sin(2 * M_PI * 443 * t));
      }
      sf_writef_short(out, block.data(), count);
    }
    // Closing completes the file, so it has to come before the path is handed to a reader.
    sf_close(out);
    return file;
  }();
  return path;
}

void quiet() {
  static bool done = [] {
    VoradEri::Settings::setLoggingEnabled(false);
    return true;
  }();
  (void)done;
}

void BM_ConvertWavToAiff_VoradEri(benchmark::State& state) {
  quiet();
  const std::string out = folder() + "/ours.aif";
  for (auto _ : state) {
    fs::remove(out);
    auto converter =
        VoradEri::FormatConverter::create(source(), out, VoradEri::FormatConverter::Options());
    // Starts false and is read as soon as start returns, so a callback that reported an error or
    // has not run by then counts as a failure.
    bool ok = false;
    converter->start([&](const auto& error) { ok = !error; });
    if (!ok) state.SkipWithError("conversion failed");
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_ConvertWavToAiff_Libsndfile(benchmark::State& state) {
  const std::string out = folder() + "/peer.aif";
  for (auto _ : state) {
    SF_INFO in{};
    SNDFILE* input = sf_open(source().c_str(), SFM_READ, &in);
    // Copying the input's description carries over its sample rate and channel count, which
    // libsndfile needs to open a file for writing.
    SF_INFO info = in;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    SNDFILE* output = sf_open(out.c_str(), SFM_WRITE, &info);
    // Sized for 8192 interleaved stereo frames; the factor 2 must match the source's channel
    // count.
    std::vector<int> block(8192 * 2);
    sf_count_t got;
    // The read returns frames, not samples, and 0 at the end of the file. The last pass gets 8144
    // frames, and writing got frames leaves out the stale tail of the block.
    while ((got = sf_readf_int(input, block.data(), 8192)) > 0)
      sf_writef_int(output, block.data(), got);
    sf_close(output);
    sf_close(input);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_ReadIntoBuffer_VoradEri(benchmark::State& state) {
  quiet();
  for (auto _ : state) {
    auto file = platform::audio::AVAudioFile::forReading(source());
    auto buffer = VoradEri::toAVAudioPCMBuffer(*file);
    benchmark::DoNotOptimize(buffer->floatChannelData()[0][1000]);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_ReadIntoBuffer_Libsndfile(benchmark::State& state) {
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* input = sf_open(source().c_str(), SFM_READ, &info);
    // The length comes from the opened file's header. The allocation and its zero fill are inside
    // the loop, so they count towards the measured time.
    std::vector<float> samples(size_t(info.frames) * info.channels);
    sf_readf_float(input, samples.data(), info.frames);
    sf_close(input);
    // The samples are interleaved, so index 1000 is the left channel of frame 500.
    benchmark::DoNotOptimize(samples[1000]);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

// The buffer operations on the file's buffer, for their share of a whole run.
void BM_BufferOperation(benchmark::State& state) {
  quiet();
  // Loading happens ahead of the loop, which leaves only the chosen operation in the measured
  // time.
  auto file = platform::audio::AVAudioFile::forReading(source());
  auto buffer = VoradEri::toAVAudioPCMBuffer(*file);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(VoradEri::peak(*buffer));
        break;
      case 1:
        benchmark::DoNotOptimize(VoradEri::normalize(buffer));
        break;
      case 2:
        benchmark::DoNotOptimize(VoradEri::reverse(*buffer));
        break;
      case 3:
        benchmark::DoNotOptimize(VoradEri::fade(buffer, 5, 5, false));
        break;
      default:
        benchmark::DoNotOptimize(VoradEri::md5(*buffer));
        break;
    }
  }
  // Clamped to 4 so that the label agrees with the switch, whose default case also takes every
  // argument above 3.
  state.SetLabel(std::array<const char*, 5>{"peak", "normalize", "reverse", "fade",
                                            "md5"}[std::min<int64_t>(state.range(0), 4)]);
  state.SetItemsProcessed(state.iterations() * frames);
}

}  // namespace

BENCHMARK(BM_ConvertWavToAiff_VoradEri)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertWavToAiff_Libsndfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntoBuffer_VoradEri)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntoBuffer_Libsndfile)->Unit(benchmark::kMillisecond);
// Both ends of the range are included, giving one run per operation. A new operation needs a case,
// a label in the same position and a wider range here.
BENCHMARK(BM_BufferOperation)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
