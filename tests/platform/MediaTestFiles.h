#pragma once
// Small media files for the tests of the audio-file stand-ins: a 16-bit mono
// WAVE file written by libsndfile and AAC in an MPEG-4 file by the module.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/files/AACFileEncoder.h"
#include "platform/audio/files/SoundFile.h"

namespace mediatest {

inline void writeWave(const std::string& path, const std::vector<double>& samples,
                      double rate = 44100) {
  using namespace platform::audio;
  AudioStreamBasicDescription d;
  d.mSampleRate = rate;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsPacked | kAudioFormatFlagIsSignedInteger;
  d.mChannelsPerFrame = 1;
  d.mBitsPerChannel = 16;
  d.mFramesPerPacket = 1;
  d.mBytesPerFrame = d.mBytesPerPacket = 2;
  auto file = SoundFile::create(path, kAudioFileWAVEType, d);
  AudioError error;
  ASSERT_TRUE(file->write(samples.data(), static_cast<int64_t>(samples.size()), &error));
}

inline void writeAAC(const std::string& path, const std::vector<double>& samples,
                     double rate = 44100, int64_t bitRate = 128000) {
  std::string error;
  auto encoder = platform::audio::AACFileEncoder::create(path, rate, 1, bitRate, &error);
  ASSERT_TRUE(encoder) << error;
  ASSERT_TRUE(encoder->write(samples.data(), static_cast<int64_t>(samples.size())));
  ASSERT_TRUE(encoder->finish());
}

}  // namespace mediatest
