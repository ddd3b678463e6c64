#include "platform/audio/files/AACFileEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>

namespace platform::audio {

struct AACFileEncoder::State {
  AVFormatContext* container = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t nextPts = 0;
  bool headerWritten = false;
  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (container) {
      if (container->pb) avio_closep(&container->pb);
      avformat_free_context(container);
    }
  }
};

AACFileEncoder::AACFileEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AACFileEncoder::~AACFileEncoder() = default;

std::unique_ptr<AACFileEncoder> AACFileEncoder::create(const std::string& path, double sampleRate,
                                                       uint32_t channels, int64_t bitRate,
                                                       std::string* error) {
  auto fail = [&](const char* reason) -> std::unique_ptr<AACFileEncoder> {
    if (error) *error = reason;
    return nullptr;
  };
  av_log_set_level(AV_LOG_QUIET);
  if (!(sampleRate >= 1 && sampleRate <= 192000) || channels == 0 || channels > 8)
    return fail("The encoder does not take this rate or channel count.");
  auto state = std::make_unique<State>();
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder) return fail("No AAC encoder.");
  if (avformat_alloc_output_context2(&state->container, nullptr, "ipod", path.c_str()) < 0)
    return fail("The MPEG-4 container cannot be made.");
  state->codec = avcodec_alloc_context3(encoder);
  state->codec->sample_rate = static_cast<int>(std::lround(sampleRate));
  state->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  state->codec->bit_rate = bitRate;
  av_channel_layout_default(&state->codec->ch_layout, static_cast<int>(channels));
  state->codec->time_base = AVRational{1, state->codec->sample_rate};
  if (state->container->oformat->flags & AVFMT_GLOBALHEADER)
    state->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(state->codec, encoder, nullptr) < 0)
    return fail("The encoder refuses these settings.");
  state->stream = avformat_new_stream(state->container, nullptr);
  if (!state->stream || avcodec_parameters_from_context(state->stream->codecpar, state->codec) < 0)
    return fail("The stream cannot be made.");
  state->stream->time_base = state->codec->time_base;
  if (avio_open(&state->container->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    return fail("The file cannot be created.");
  if (avformat_write_header(state->container, nullptr) < 0)
    return fail("The file header cannot be written.");
  state->headerWritten = true;
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  state->frame->format = AV_SAMPLE_FMT_FLTP;
  state->frame->sample_rate = state->codec->sample_rate;
  av_channel_layout_copy(&state->frame->ch_layout, &state->codec->ch_layout);
  state->frame->nb_samples = state->codec->frame_size;
  if (av_frame_get_buffer(state->frame, 0) < 0) return fail("No frame buffer.");
  return std::unique_ptr<AACFileEncoder>(new AACFileEncoder(std::move(state)));
}

bool AACFileEncoder::drainPackets() {
  auto& s = *state_;
  while (true) {
    const int received = avcodec_receive_packet(s.codec, s.packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    if (av_interleaved_write_frame(s.container, s.packet) < 0) return false;
  }
}

bool AACFileEncoder::encodeFrame(bool last) {
  auto& s = *state_;
  const int channels = s.codec->ch_layout.nb_channels;
  const size_t frameSize = static_cast<size_t>(s.codec->frame_size);
  const size_t frames = std::min(frameSize, pending_.size() / channels);
  if (av_frame_make_writable(s.frame) < 0) return false;
  for (int c = 0; c < channels; ++c) {
    auto* plane = reinterpret_cast<float*>(s.frame->data[c]);
    for (size_t f = 0; f < frameSize; ++f)
      plane[f] = f < frames ? static_cast<float>(pending_[f * channels + c]) : 0.0f;
  }
  s.frame->nb_samples = last ? static_cast<int>(frames) : static_cast<int>(frameSize);
  s.frame->pts = s.nextPts;
  s.nextPts += s.frame->nb_samples;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(frames * channels));
  if (avcodec_send_frame(s.codec, s.frame) < 0) return false;
  return drainPackets();
}

bool AACFileEncoder::write(const double* interleaved, int64_t frames) {
  const int channels = state_->codec->ch_layout.nb_channels;
  pending_.insert(pending_.end(), interleaved, interleaved + frames * channels);
  while (pending_.size() / channels >= static_cast<size_t>(state_->codec->frame_size))
    if (!encodeFrame(false)) return false;
  return true;
}

bool AACFileEncoder::finish() {
  if (!pending_.empty() && !encodeFrame(true)) return false;
  if (avcodec_send_frame(state_->codec, nullptr) < 0 || !drainPackets()) return false;
  return av_write_trailer(state_->container) == 0;
}

}  // namespace platform::audio
