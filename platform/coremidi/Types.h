#pragma once
// Basic types, result codes, property names and notification records of the
// MIDI server stand-in, named as CoreMIDI names them.

#include <cstdint>
#include <string>

namespace platform::coremidi {

using OSStatus = int32_t;
using Byte = uint8_t;
using MIDITimeStamp = uint64_t;  // host time: nanoseconds of the monotonic clock
using MIDIObjectRef = uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;
using MIDIUniqueID = int32_t;
using MIDIProtocolID = int32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kMIDIInvalidClient = -10830;
inline constexpr OSStatus kMIDIInvalidPort = -10831;
inline constexpr OSStatus kMIDIWrongEndpointType = -10832;
inline constexpr OSStatus kMIDINoConnection = -10833;
inline constexpr OSStatus kMIDIUnknownEndpoint = -10834;
inline constexpr OSStatus kMIDIUnknownProperty = -10835;
inline constexpr OSStatus kMIDIWrongPropertyType = -10836;
inline constexpr OSStatus kMIDINoCurrentSetup = -10837;
inline constexpr OSStatus kMIDIMessageSendErr = -10838;
inline constexpr OSStatus kMIDIServerStartErr = -10839;
inline constexpr OSStatus kMIDISetupFormatErr = -10840;
inline constexpr OSStatus kMIDIWrongThread = -10841;
inline constexpr OSStatus kMIDIObjectNotFound = -10842;
inline constexpr OSStatus kMIDIIDNotUnique = -10843;
inline constexpr OSStatus kMIDINotPermitted = -10844;

inline constexpr MIDIProtocolID kMIDIProtocol_1_0 = 1;
inline constexpr MIDIProtocolID kMIDIProtocol_2_0 = 2;

// Property names (CFString constants on the platform).
inline const std::string kMIDIPropertyName = "name";
inline const std::string kMIDIPropertyDisplayName = "displayName";
inline const std::string kMIDIPropertyManufacturer = "manufacturer";
inline const std::string kMIDIPropertyModel = "model";
inline const std::string kMIDIPropertyUniqueID = "uniqueID";
inline const std::string kMIDIPropertyOffline = "offline";
inline const std::string kMIDIPropertyImage = "image";
inline const std::string kMIDIPropertyDriverOwner = "driverOwner";
// Hidden from other clients' endpoint lists on the platform; kept as a property here.
inline const std::string kMIDIPropertyPrivate = "private";

enum MIDIObjectType : int32_t {
  kMIDIObjectType_Other = -1,
  kMIDIObjectType_Device = 0,
  kMIDIObjectType_Entity = 1,
  kMIDIObjectType_Source = 2,
  kMIDIObjectType_Destination = 3,
};

using MIDINotificationMessageID = int32_t;
inline constexpr MIDINotificationMessageID kMIDIMsgSetupChanged = 1;
inline constexpr MIDINotificationMessageID kMIDIMsgObjectAdded = 2;
inline constexpr MIDINotificationMessageID kMIDIMsgObjectRemoved = 3;
inline constexpr MIDINotificationMessageID kMIDIMsgPropertyChanged = 4;
inline constexpr MIDINotificationMessageID kMIDIMsgIOError = 7;

// Every notification record starts with these two fields; the message
// identifier says which longer record it is.
struct MIDINotification {
  MIDINotificationMessageID messageID = 0;
  uint32_t messageSize = 0;
};

struct MIDIObjectAddRemoveNotification : MIDINotification {
  MIDIObjectRef parent = 0;
  MIDIObjectType parentType = kMIDIObjectType_Other;
  MIDIObjectRef child = 0;
  MIDIObjectType childType = kMIDIObjectType_Other;
};

struct MIDIObjectPropertyChangeNotification : MIDINotification {
  MIDIObjectRef object = 0;
  MIDIObjectType objectType = kMIDIObjectType_Other;
  std::string propertyName;
};

// The sizes the platform reports in messageSize.
inline constexpr uint32_t kMIDINotificationSize = 8;
inline constexpr uint32_t kMIDIObjectAddRemoveNotificationSize = 24;
inline constexpr uint32_t kMIDIObjectPropertyChangeNotificationSize = 24;

}  // namespace platform::coremidi
