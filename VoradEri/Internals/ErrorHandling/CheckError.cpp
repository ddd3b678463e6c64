#include "VoradEri/Internals/ErrorHandling/CheckError.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

namespace {

enum class Category { general, midi };

struct StatusName {
  platform::audio::OSStatus code;
  std::string_view text;
  Category category;
};

constexpr std::array<StatusName, 46> statusNames{{
    {-10879, "kAudioUnitErr_InvalidProperty", Category::general},
    {-10878, "kAudioUnitErr_InvalidParameter", Category::general},
    {-10877, "kAudioUnitErr_InvalidElement", Category::general},
    {-10876, "kAudioUnitErr_NoConnection", Category::general},
    {-10875, "kAudioUnitErr_FailedInitialization", Category::general},
    {-10874, "kAudioUnitErr_TooManyFramesToProcess", Category::general},
    {-10871, "kAudioUnitErr_InvalidFile", Category::general},
    {-10868, "kAudioUnitErr_FormatNotSupported", Category::general},
    {-10867, "kAudioUnitErr_Uninitialized", Category::general},
    {-10866, "kAudioUnitErr_InvalidScope", Category::general},
    {-10865, "kAudioUnitErr_PropertyNotWritable", Category::general},
    {-10864, "kAUGraphErr_InvalidAudioUnit", Category::general},
    {-10863, "kAUGraphErr_CannotDoInCurrentContext", Category::general},
    {-10862, "kAUGraphErr_OutputNodeErr", Category::general},
    {-10861, "kAUGraphErr_InvalidConnection", Category::general},
    {-10860, "kAUGraphErr_NodeNotFound", Category::general},
    {-10859, "kAudioToolboxErr_TrackIndexError", Category::general},
    {-10858, "kAudioToolboxErr_TrackNotFound", Category::general},
    {-10857, "kAudioToolboxErr_EndOfTrack", Category::general},
    {-10856, "kAudioToolboxErr_StartOfTrack", Category::general},
    {-10855, "kAudioToolboxErr_IllegalTrackDestination", Category::general},
    {-10854, "kAudioToolboxErr_NoSequence", Category::general},
    {-10853, "kAudioToolboxErr_InvalidEventType", Category::general},
    {-10852, "kAudioToolboxErr_InvalidPlayerState", Category::general},
    {-10851, "kAudioUnitErr_InvalidPropertyValue", Category::general},
    {-10850, "kAudioUnitErr_PropertyNotInUse", Category::general},
    {-10849, "kAudioUnitErr_Initialized", Category::general},
    {-10848, "kAudioUnitErr_InvalidOfflineRender", Category::general},
    {-10847, "kAudioUnitErr_Unauthorized", Category::general},
    {-10846, "kAudioToolboxErr_InvalidSequenceType", Category::general},
    {-10844, "kMIDINotPermitted: Have you enabled the audio background mode in your ios app?",
     Category::midi},
    {-10843, "kMIDIIDNotUnique", Category::midi},
    {-10842, "kMIDIObjectNotFound", Category::midi},
    {-10841, "kMIDIWrongThread", Category::midi},
    {-10840, "kMIDISetupFormatErr", Category::midi},
    {-10839, "kMIDIServerStartErr", Category::midi},
    {-10838, "kMIDIMessageSendErr", Category::midi},
    {-10837, "kMIDINoCurrentSetup", Category::midi},
    {-10836, "kMIDIWrongPropertyType", Category::midi},
    {-10835, "kMIDIUnknownProperty", Category::midi},
    {-10834, "kMIDIUnknownEndpoint", Category::midi},
    {-10833, "kMIDINoConnection", Category::midi},
    {-10832, "kMIDIWrongEndpointType", Category::midi},
    {-10831, "kMIDIInvalidPort", Category::midi},
    {-10830, "kMIDIInvalidClient", Category::midi},
    {platform::audio::kAudio_ParamError, "kAudio_ParamError", Category::general},
}};

}  // namespace

void CheckError(platform::audio::OSStatus error) {
  if (error == platform::audio::noErr) return;
  auto found = std::find_if(statusNames.begin(), statusNames.end(),
                            [error](const StatusName& name) { return name.code == error; });
  if (found == statusNames.end()) {
    Log(OSLog::general(), OSLogType::error, "CheckError(_:)", std::to_string(error));
    return;
  }
  const auto& log = found->category == Category::midi ? OSLog::midi() : OSLog::general();
  Log(log, OSLogType::error, "CheckError(_:)", found->text);
}

}  // namespace VoradEri
