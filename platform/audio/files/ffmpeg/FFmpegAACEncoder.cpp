#include "platform/audio/files/ffmpeg/FFmpegAACEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace platform::audio::media {

namespace {

class FFmpegAACEncoder final : public Encoder {
 public:
  ~FFmpegAACEncoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (container_) {
      if (container_->pb) avio_closep(&container_->pb);
      avformat_free_context(container_);
    }
  }

  // nullptr when made, else why not.
  const char* create(const char* path, double sampleRate, uint32_t channels, int64_t bitRate) {
    av_log_set_level(AV_LOG_QUIET);
    if (!(sampleRate >= 1 && sampleRate <= 192000) || channels == 0 || channels > 8)
      return "The encoder does not take this rate or channel count.";
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) return "No AAC encoder.";
    if (avformat_alloc_output_context2(&container_, nullptr, "ipod", path) < 0)
      return "The MPEG-4 container cannot be made.";
    codec_ = avcodec_alloc_context3(encoder);
    if (!codec_) return "The encoder refuses these settings.";
    codec_->sample_rate = static_cast<int>(std::lround(sampleRate));
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->bit_rate = bitRate;
    av_channel_layout_default(&codec_->ch_layout, static_cast<int>(channels));
    codec_->time_base = AVRational{1, codec_->sample_rate};
    if (container_->oformat->flags & AVFMT_GLOBALHEADER)
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec_, encoder, nullptr) < 0) return "The encoder refuses these settings.";
    stream_ = avformat_new_stream(container_, nullptr);
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0)
      return "The stream cannot be made.";
    stream_->time_base = codec_->time_base;
    if (avio_open(&container_->pb, path, AVIO_FLAG_WRITE) < 0) return "The file cannot be created.";
    if (avformat_write_header(container_, nullptr) < 0) return "The file header cannot be written.";
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return "No frame buffer.";
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = codec_->sample_rate;
    av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    frame_->nb_samples = codec_->frame_size;
    if (av_frame_get_buffer(frame_, 0) < 0) return "No frame buffer.";
    return nullptr;
  }

  bool write(const double* interleaved, int64_t frames) noexcept override try {
    const int channels = codec_->ch_layout.nb_channels;
    pending_.insert(pending_.end(), interleaved, interleaved + frames * channels);
    while (pending_.size() / channels >= static_cast<size_t>(codec_->frame_size))
      if (!encodeFrame(false)) return false;
    return true;
  } catch (...) {
    return false;
  }

  bool finish() noexcept override {
    if (!pending_.empty() && !encodeFrame(true)) return false;
    if (avcodec_send_frame(codec_, nullptr) < 0 || !drainPackets()) return false;
    return av_write_trailer(container_) == 0;
  }

 private:
  bool drainPackets() {
    while (true) {
      const int received = avcodec_receive_packet(codec_, packet_);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      if (av_interleaved_write_frame(container_, packet_) < 0) return false;
    }
  }

  bool encodeFrame(bool last) {
    const int channels = codec_->ch_layout.nb_channels;
    const size_t frameSize = static_cast<size_t>(codec_->frame_size);
    const size_t frames = std::min(frameSize, pending_.size() / channels);
    if (av_frame_make_writable(frame_) < 0) return false;
    for (int c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<float*>(frame_->data[c]);
      for (size_t f = 0; f < frameSize; ++f)
        plane[f] = f < frames ? static_cast<float>(pending_[f * channels + c]) : 0.0f;
    }
    frame_->nb_samples = last ? static_cast<int>(frames) : static_cast<int>(frameSize);
    frame_->pts = nextPts_;
    nextPts_ += frame_->nb_samples;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(frames * channels));
    if (avcodec_send_frame(codec_, frame_) < 0) return false;
    return drainPackets();
  }

  AVFormatContext* container_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = 0;
  std::vector<double> pending_;
};

}  // namespace

Encoder* createFFmpegAACFile(const char* path, double sampleRate, uint32_t channels,
                             int64_t bitRate, const char** reason) {
  auto encoder = std::make_unique<FFmpegAACEncoder>();
  const char* refused = encoder->create(path, sampleRate, channels, bitRate);
  if (reason) *reason = refused;
  return refused ? nullptr : encoder.release();
}

}  // namespace platform::audio::media
