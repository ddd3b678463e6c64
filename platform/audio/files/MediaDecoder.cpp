#include "platform/audio/files/MediaDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace platform::audio {

struct MediaDecoder::State {
  AVFormatContext* container = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* converter = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool drained = false;
  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&converter);
    avcodec_free_context(&codec);
    avformat_close_input(&container);
  }
};

namespace {

AudioFormatID formatIDOf(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_AAC:
      return kAudioFormatMPEG4AAC;
    case AV_CODEC_ID_MP3:
      return kAudioFormatMPEGLayer3;
    case AV_CODEC_ID_ALAC:
      return kAudioFormatAppleLossless;
    case AV_CODEC_ID_FLAC:
      return kAudioFormatFLAC;
    case AV_CODEC_ID_OPUS:
      return kAudioFormatOpus;
    default:
      break;
  }
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  if (descriptor && std::strncmp(descriptor->name, "pcm_", 4) == 0) return kAudioFormatLinearPCM;
  return fourCharCode("????");
}

AudioStreamBasicDescription describe(const AVCodecParameters& p) {
  AudioStreamBasicDescription d;
  d.mSampleRate = p.sample_rate;
  d.mChannelsPerFrame = static_cast<uint32_t>(std::max(p.ch_layout.nb_channels, 0));
  d.mFormatID = formatIDOf(p.codec_id);
  if (d.mFormatID == kAudioFormatLinearPCM) {
    d.mBitsPerChannel = static_cast<uint32_t>(av_get_bits_per_sample(p.codec_id));
    d.mFormatFlags = kAudioFormatFlagIsPacked;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(p.codec_id);
    const std::string name = descriptor ? descriptor->name : "";
    if (name.find("pcm_f") == 0)
      d.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (name.find("pcm_u") != 0)
      d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "be") == 0)
      d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBitsPerChannel / 8 * d.mChannelsPerFrame;
    d.mBytesPerPacket = d.mBytesPerFrame;
  } else {
    d.mFramesPerPacket = static_cast<uint32_t>(std::max(p.frame_size, 0));
  }
  return d;
}

AVFormatContext* openContainer(const std::string& path) {
  AVFormatContext* container = nullptr;
  if (avformat_open_input(&container, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  if (avformat_find_stream_info(container, nullptr) < 0) {
    avformat_close_input(&container);
    return nullptr;
  }
  return container;
}

}  // namespace

MediaDecoder::MediaDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {
  format_ = describe(*state_->container->streams[state_->stream]->codecpar);
}

MediaDecoder::~MediaDecoder() = default;

std::unique_ptr<MediaDecoder> MediaDecoder::open(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  auto state = std::make_unique<State>();
  state->container = openContainer(path);
  if (!state->container) return nullptr;
  state->stream = av_find_best_stream(state->container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (state->stream < 0) return nullptr;
  const AVCodecParameters* parameters = state->container->streams[state->stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder || parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0)
    return nullptr;
  state->codec = avcodec_alloc_context3(decoder);
  if (!state->codec || avcodec_parameters_to_context(state->codec, parameters) < 0 ||
      avcodec_open2(state->codec, decoder, nullptr) < 0)
    return nullptr;
  if (swr_alloc_set_opts2(&state->converter, &state->codec->ch_layout, AV_SAMPLE_FMT_DBL,
                          state->codec->sample_rate, &state->codec->ch_layout,
                          state->codec->sample_fmt, state->codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(state->converter) < 0)
    return nullptr;
  state->packet = av_packet_alloc();
  state->frame = av_frame_alloc();
  if (!state->packet || !state->frame) return nullptr;
  return std::unique_ptr<MediaDecoder>(new MediaDecoder(std::move(state)));
}

bool MediaDecoder::decodeMore() {
  auto& s = *state_;
  const int channels = s.codec->ch_layout.nb_channels;
  while (true) {
    const int received = avcodec_receive_frame(s.codec, s.frame);
    if (received == 0) {
      std::vector<double> converted(static_cast<size_t>(s.frame->nb_samples) * channels);
      auto* out = reinterpret_cast<uint8_t*>(converted.data());
      const int made =
          swr_convert(s.converter, &out, s.frame->nb_samples,
                      const_cast<const uint8_t**>(s.frame->extended_data), s.frame->nb_samples);
      av_frame_unref(s.frame);
      if (made < 0) return false;
      pending_.insert(pending_.end(), converted.begin(),
                      converted.begin() + static_cast<ptrdiff_t>(made) * channels);
      return true;
    }
    if (received == AVERROR_EOF) {
      ended_ = true;
      return true;
    }
    if (received != AVERROR(EAGAIN)) return false;
    if (s.drained) {
      ended_ = true;
      return true;
    }
    const int read = av_read_frame(s.container, s.packet);
    if (read < 0) {
      avcodec_send_packet(s.codec, nullptr);
      s.drained = true;
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      const int sent = avcodec_send_packet(s.codec, s.packet);
      av_packet_unref(s.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    } else {
      av_packet_unref(s.packet);
    }
  }
}

std::optional<int64_t> MediaDecoder::read(double* interleaved, int64_t frames) {
  const size_t channels = format_.mChannelsPerFrame;
  while (!failed_ && !ended_ &&
         (pending_.size() - pendingOffset_) / channels < static_cast<size_t>(frames)) {
    if (pendingOffset_ > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pendingOffset_));
      pendingOffset_ = 0;
    }
    if (!decodeMore()) failed_ = true;
  }
  if (failed_) return std::nullopt;
  const size_t available = (pending_.size() - pendingOffset_) / channels;
  const size_t count = std::min(available, static_cast<size_t>(std::max<int64_t>(frames, 0)));
  std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingOffset_), count * channels, interleaved);
  pendingOffset_ += count * channels;
  return static_cast<int64_t>(count);
}

std::vector<MediaStreamInfo> mediaStreams(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  std::vector<MediaStreamInfo> streams;
  AVFormatContext* container = openContainer(path);
  if (!container) return streams;
  for (unsigned i = 0; i < container->nb_streams; ++i) {
    const AVCodecParameters* p = container->streams[i]->codecpar;
    MediaStreamInfo info;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      info.mediaType = "soun";
      info.audioFormat = describe(*p);
    } else if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      info.mediaType = "vide";
    }
    streams.push_back(info);
  }
  avformat_close_input(&container);
  return streams;
}

}  // namespace platform::audio
