#pragma once
// Result codes of the audio-file services beyond the general ones in
// AudioError.h.

#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

// The file type cannot be written or read (kAudioFileUnsupportedFileTypeError, 'typ?').
inline constexpr OSStatus kAudioFileUnsupportedFileTypeError = 0x7479703F;
// The data format is not one the file type holds ('fmt?').
inline constexpr OSStatus kAudioFileUnsupportedDataFormatError = 0x666D743F;
// A read or write of the file failed part-way (kAudioFileOperationNotSupportedError stands in
// for the platform's I/O errors: 0x6F703F3F, 'op??').
inline constexpr OSStatus kAudioFileOperationNotSupportedError = 0x6F703F3F;
// A file could not be created or written (permissions: kAudioFilePermissionsError, 'prm?').
inline constexpr OSStatus kAudioFilePermissionsError = 0x70726D3F;

}  // namespace platform::audio
