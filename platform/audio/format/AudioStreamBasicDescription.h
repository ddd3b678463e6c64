#pragma once
// Stand-in for CoreAudio's AudioStreamBasicDescription: the nine numbers that
// describe a stream of audio data, with the format identifiers and flags the
// library reads. A plain value; safe anywhere.

#include <cstdint>
#include <string>

namespace platform::audio {

using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;

constexpr AudioFormatID fourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr AudioFormatID kAudioFormatMPEG4AAC = fourCharCode("aac ");
inline constexpr AudioFormatID kAudioFormatAppleLossless = fourCharCode("alac");
inline constexpr AudioFormatID kAudioFormatMPEGLayer3 = fourCharCode(".mp3");
inline constexpr AudioFormatID kAudioFormatFLAC = fourCharCode("flac");
inline constexpr AudioFormatID kAudioFormatOpus = fourCharCode("opus");

inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  AudioFormatID mFormatID = 0;
  AudioFormatFlags mFormatFlags = 0;
  uint32_t mBytesPerPacket = 0;
  uint32_t mFramesPerPacket = 0;
  uint32_t mBytesPerFrame = 0;
  uint32_t mChannelsPerFrame = 0;
  uint32_t mBitsPerChannel = 0;
  uint32_t mReserved = 0;

  bool operator==(const AudioStreamBasicDescription&) const = default;

  bool isLinearPCM() const { return mFormatID == kAudioFormatLinearPCM; }
  bool isFloat() const { return (mFormatFlags & kAudioFormatFlagIsFloat) != 0; }
  bool isBigEndian() const { return (mFormatFlags & kAudioFormatFlagIsBigEndian) != 0; }
  bool isSignedInteger() const { return (mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0; }
  bool isNonInterleaved() const { return (mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0; }

  // The nine fields with their values, e.g. "mSampleRate: 44100, mFormatID: lpcm, ...".
  std::string description() const;
};

// The four characters of a format identifier ("lpcm").
std::string formatIDString(AudioFormatID id);

}  // namespace platform::audio
