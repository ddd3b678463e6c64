#include <benchmark/benchmark.h>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"

using namespace VoradEri;

// What a render or MIDI thread pays for a log call while logging is off.
static void LogWhileOff(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  for (auto _ : state) {
    Log(OSLog::midi(), OSLogType::info, "receive(packet:)", "Received", 144, 60.5, "on port");
  }
  Settings::setLoggingEnabled(true);
}
BENCHMARK(LogWhileOff);

static void LogWhileOnIntoCapture(benchmark::State& state) {
  platform::log::LogCapture capture;
  for (auto _ : state) {
    Log(OSLog::midi(), OSLogType::info, "receive(packet:)", "Received", 144, 60.5, "on port");
    if (state.iterations() % 1024 == 0) capture.clear();
  }
}
BENCHMARK(LogWhileOnIntoCapture);
