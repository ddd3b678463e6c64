#pragma once
// A tap that hands out the samples of channel 0 of each tapped buffer:
// `bufferSize` samples, read from frame capacity − frame length on (which is
// the buffer's start when the platform delivers exactly `bufferSize` frames).
// Samples beyond the buffer's capacity read as 0.
//
// The analysis and the handler run on the main queue with the tap's lock
// held (see BaseTap); `data` and `setData` take the same lock.

#include <functional>
#include <vector>

#include "VoradEri/Taps/BaseTap.h"

namespace VoradEri {

class RawDataTap : public BaseTap {
 public:
  using Handler = std::function<void(const std::vector<float>&)>;

  // `data` starts as `bufferSize` zeros.
  static std::shared_ptr<RawDataTap> make(
      std::shared_ptr<Node> input, uint32_t bufferSize,
      Handler handler = [](const std::vector<float>&) {});

  std::vector<float> data() const;
  void setData(std::vector<float> data);

  // BaseTap's stop, then every sample of `data` is 0; its length stays.
  void stop() override;

 protected:
  RawDataTap(std::shared_ptr<Node> input, uint32_t bufferSize, Handler handler);
  void analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                     const platform::audio::AVAudioTime& time) override;

 private:
  std::vector<float> data_;
  Handler handler_;
};

}  // namespace VoradEri
