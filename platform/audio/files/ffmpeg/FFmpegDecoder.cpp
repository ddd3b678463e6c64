#include "platform/audio/files/ffmpeg/FFmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio::media {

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

// The containers this module reads: one file each, holding its own audio.
// Playlists (HLS), concatenation, session descriptions and every other
// demuxer that opens further files or the network are refused, whatever the
// file is named (ffmpeg's names: "mov" is also MPEG-4 and M4A).
constexpr const char* kAllowedContainers = "mov,mp3,aac,flac,ogg,wav,aiff,caf";

// Bytes handed to ffmpeg come from one regular file this module opened
// itself: no protocol is involved, so a path never names a device, a FIFO
// or a URL, and a demuxer asking for any other file is refused.
int readFromFile(void* opaque, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  while (true) {
    const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekInFile(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// An opened container with the file and I/O context under it.
class Container {
 public:
  Container() = default;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container() {
    avformat_close_input(&context_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const char* path) {
    av_log_set_level(AV_LOG_QUIET);
    // Only a regular file is read. A FIFO or device is not even opened (an
    // open would count as its reader); one put in its place meanwhile does
    // not stall the open, which does not wait, and is refused after it.
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return false;
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    constexpr int kBufferSize = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kBufferSize, 0, &fd_, readFromFile, nullptr, seekInFile);
    if (!io_) {
      av_free(buffer);
      return false;
    }
    context_ = avformat_alloc_context();
    if (!context_) return false;
    context_->pb = io_;
    context_->io_open = refuseNestedOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kAllowedContainers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&context_, path, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;  // the context is freed on failure
    // The allow-list once more, against the demuxer that was chosen.
    if (!context_->iformat || av_match_list(context_->iformat->name, kAllowedContainers, ',') <= 0)
      return false;
    return avformat_find_stream_info(context_, nullptr) >= 0;
  }

  AVFormatContext* get() const { return context_; }

 private:
  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* context_ = nullptr;
};

class FFmpegDecoder final : public Decoder {
 public:
  ~FFmpegDecoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&converter_);
    avcodec_free_context(&codec_);
  }

  bool open(const char* path) {
    if (!file_.open(path)) return false;
    container_ = file_.get();
    stream_ = av_find_best_stream(container_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    const AVCodecParameters* parameters = container_->streams[stream_]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder || parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0)
      return false;
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, parameters) < 0 ||
        avcodec_open2(codec_, decoder, nullptr) < 0)
      return false;
    if (swr_alloc_set_opts2(&converter_, &codec_->ch_layout, AV_SAMPLE_FMT_DBL,
                            codec_->sample_rate, &codec_->ch_layout, codec_->sample_fmt,
                            codec_->sample_rate, 0, nullptr) < 0 ||
        swr_init(converter_) < 0)
      return false;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return false;
    // The converter takes the codec's layout as opened; the stream is
    // described by its parameters: they must agree.
    if (codec_->ch_layout.nb_channels != parameters->ch_layout.nb_channels) return false;
    format_ = describe(*parameters);
    inputFormat_ = codec_->sample_fmt;
    return true;
  }

  AudioStreamBasicDescription format() const noexcept override { return format_; }

  int64_t read(double* interleaved, int64_t frames) noexcept override try {
    const size_t channels = format_.mChannelsPerFrame;
    while (!failed_ && !ended_ &&
           (pending_.size() - pendingOffset_) / channels < static_cast<size_t>(frames)) {
      if (pendingOffset_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pendingOffset_));
        pendingOffset_ = 0;
      }
      if (!decodeMore()) failed_ = true;
    }
    if (failed_) return -1;
    const size_t available = (pending_.size() - pendingOffset_) / channels;
    const size_t count = std::min(available, static_cast<size_t>(std::max<int64_t>(frames, 0)));
    std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingOffset_), count * channels,
                interleaved);
    pendingOffset_ += count * channels;
    return static_cast<int64_t>(count);
  } catch (...) {
    failed_ = true;
    return -1;
  }

 private:
  bool decodeMore() {
    const auto channels = static_cast<int>(format_.mChannelsPerFrame);
    while (true) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) {
        // The converter was set up for the stream's layout as opened; a frame
        // in another (a stream that changes its channels midway) would have
        // it read planes the frame does not have.
        if (frame_->ch_layout.nb_channels != channels || frame_->format != inputFormat_) {
          av_frame_unref(frame_);
          return false;
        }
        const size_t start = pending_.size();
        pending_.resize(start + static_cast<size_t>(frame_->nb_samples) * channels);
        auto* out = reinterpret_cast<uint8_t*>(pending_.data() + start);
        const int made =
            swr_convert(converter_, &out, frame_->nb_samples,
                        const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        av_frame_unref(frame_);
        if (made < 0) return false;
        pending_.resize(start + static_cast<size_t>(made) * channels);
        return true;
      }
      if (received == AVERROR_EOF) {
        ended_ = true;
        return true;
      }
      if (received != AVERROR(EAGAIN)) return false;
      if (drained_) {
        ended_ = true;
        return true;
      }
      if (av_read_frame(container_, packet_) < 0) {
        avcodec_send_packet(codec_, nullptr);
        drained_ = true;
        continue;
      }
      if (packet_->stream_index == stream_) {
        const int sent = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
      } else {
        av_packet_unref(packet_);
      }
    }
  }

  Container file_;
  AVFormatContext* container_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* converter_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int inputFormat_ = AV_SAMPLE_FMT_NONE;
  bool drained_ = false;
  AudioStreamBasicDescription format_{};
  std::vector<double> pending_;
  size_t pendingOffset_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace

Decoder* openFFmpegDecoder(const char* path) {
  auto decoder = std::make_unique<FFmpegDecoder>();
  return decoder->open(path) ? decoder.release() : nullptr;
}

int ffmpegStreams(const char* path, StreamInfo* out, int capacity) {
  Container file;
  if (!file.open(path)) return -1;
  const AVFormatContext* container = file.get();
  const int count = static_cast<int>(container->nb_streams);
  for (int i = 0; i < count && i < capacity; ++i) {
    const AVCodecParameters* p = container->streams[i]->codecpar;
    StreamInfo info;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      std::memcpy(info.mediaType, "soun", 5);
      info.hasAudioFormat = true;
      info.audioFormat = describe(*p);
    } else if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      std::memcpy(info.mediaType, "vide", 5);
    }
    out[i] = info;
  }
  return count;
}

}  // namespace platform::audio::media
