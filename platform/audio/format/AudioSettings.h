#pragma once
// Stand-in for the settings dictionaries of AVFoundation (AVAudioFormat
// `settings`, the writer's output settings): keys are the platform's key
// names, values numbers or flags as the platform hands them out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace platform::audio {

using AudioSettingValue = std::variant<int64_t, uint64_t, double, bool>;
using AudioSettings = std::map<std::string, AudioSettingValue>;

inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* AVLinearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* AVLinearPCMIsNonInterleaved = "AVLinearPCMIsNonInterleaved";
inline constexpr const char* AVEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr const char* AVEncoderBitRateStrategyKey = "AVEncoderBitRateStrategyKey";
inline constexpr int64_t AVAudioBitRateStrategy_Constant = 0;

// The entry as a number (integers, floats and flags alike), none when absent.
std::optional<double> settingNumber(const AudioSettings& settings, const std::string& key);

}  // namespace platform::audio
