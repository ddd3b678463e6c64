#pragma once
// Stand-in for AudioToolbox's extended audio file service: a file read or
// written in a client data format of the caller's choosing, the service
// converting sample kind, depth, byte order, channel count and (when
// reading) sample rate on the way. Reading works for every file libsndfile
// reads (linear PCM, FLAC, Ogg, MP3); writing makes WAVE, AIFF and CAF files.
// Rate conversion is real, through libsoxr.
//
// The calls keep the platform's shape: a handle, status results, properties
// read and written by identifier and byte size. A handle is used by one
// thread at a time; tests can make reads or writes of one file fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/files/SoundFile.h"
#include "platform/audio/format/AudioBufferList.h"
#include "platform/audio/format/AudioStatus.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio {

class ExtAudioFile;
using ExtAudioFileRef = ExtAudioFile*;
using ExtAudioFilePropertyID = uint32_t;

inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = fourCharCode("ffmt");
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat =
    fourCharCode("cfmt");
inline constexpr uint32_t kAudioFileFlags_EraseFile = 1;
// The property is not one the service knows ('prop'-like: kExtAudioFileError_InvalidProperty).
inline constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
// The property's size is wrong (kExtAudioFileError_InvalidPropertySize).
inline constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;
// Reading or writing before a usable client format (kExtAudioFileError_NonPCMClientFormat).
inline constexpr OSStatus kExtAudioFileError_NonPCMClientFormat = -66563;

// Opens an existing file for reading. `*outFile` is set only on success.
OSStatus ExtAudioFileOpenURL(const std::string& url, ExtAudioFileRef* outFile);
// Creates a file of `type` storing `format`; with kAudioFileFlags_EraseFile an
// existing file is replaced, without it the call fails when one exists.
OSStatus ExtAudioFileCreateWithURL(const std::string& url, AudioFileTypeID type,
                                   const AudioStreamBasicDescription& format,
                                   const void* channelLayout, uint32_t flags,
                                   ExtAudioFileRef* outFile);
// FileDataFormat (read only) and ClientDataFormat: an AudioStreamBasicDescription
// of 40 bytes. A client format must be interleaved packed linear PCM.
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                 uint32_t* ioSize, void* outData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                 uint32_t size, const void* data);
// Reads up to `*ioFrames` client frames into the list's first buffer (no more
// than fit in its byte size); `*ioFrames` becomes the frames read, 0 at the end.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioFrames, AudioBufferList* data);
// Writes `frames` client frames from the list's first buffer.
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t frames, const AudioBufferList* data);
// Closes the file and frees the handle.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

// --- test hooks ---
// Reads (or writes) of the file at `url` fail with `status` after `afterCalls`
// successful calls; none ends the failure.
void ExtAudioFileInjectReadFailure(const std::string& url, std::optional<OSStatus> status,
                                   int afterCalls = 0);
void ExtAudioFileInjectWriteFailure(const std::string& url, std::optional<OSStatus> status,
                                    int afterCalls = 0);
// Handles opened or created and not yet disposed, in this process.
int ExtAudioFileOpenHandleCount();

}  // namespace platform::audio
