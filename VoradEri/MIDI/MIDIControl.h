/*
 * Keeps the controller numbers in one macro list that is expanded once for each use, so the enum
 * here and the lookup table in the implementation cannot drift apart. Each user defines a
 * three-argument macro, passes it to the list and undefines it again. rawValue() goes from case to
 * number, midiControlFromRawValue() goes back and can fail, and description() gives the text of
 * the list. A new controller needs just one new row.
 */
#pragma once
// The 81 named controller numbers.

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

// Builds a row for a controller without a name of its own: 3 becomes X(cc3, 3, "CC #3"). The
// number is pasted and quoted as written, so it must be a plain decimal literal, and X is passed
// in so that the row reaches whichever macro the list was given.
#define VORADERI_MIDI_CC_CASE(X, n) X(cc##n, n, "CC #" #n)

// case, number, description, in declaration order
#define VORADERI_MIDI_CONTROLS(X)                       \
  X(modulationWheel, 1, "Modulation Wheel")             \
  X(breathControl, 2, "Breath Control")                 \
  X(footControl, 4, "Foot Control")                     \
  X(portamento, 5, "Portamento")                        \
  X(dataEntry, 6, "Data Entry")                         \
  X(mainVolume, 7, "Main Volume")                       \
  X(balance, 8, "Balance")                              \
  X(pan, 10, "Stereo Panning")                          \
  X(expression, 11, "Expression Pedal")                 \
  X(damperOnOff, 64, "Damper Pedal On/Off")             \
  X(portamentoOnOff, 65, "Portamento On/Off")           \
  X(sustenutoOnOff, 66, "Sustenuto On/Off")             \
  X(softPedalOnOff, 67, "Soft Pedal On/Off")            \
  X(soundVariation, 70, "Sound Variation")              \
  X(resonance, 71, "Resonance")                         \
  X(releaseTime, 72, "Release Time")                    \
  X(attackTime, 73, "Attack Time")                      \
  X(cutoff, 74, "Cutoff")                               \
  X(soundControl6, 75, "Sound Control 6")               \
  X(soundControl7, 76, "Sound Control 7")               \
  X(soundControl8, 77, "Sound Control 8")               \
  X(soundControl9, 78, "Sound Control 9")               \
  X(soundControl10, 79, "Sound Control 10")             \
  X(gpButton1, 80, "GP Button 1")                       \
  X(gpButton2, 81, "GP Button 2")                       \
  X(gpButton3, 82, "GP Button 3")                       \
  X(gpButton4, 83, "GP Button 4")                       \
  X(reverbLevel, 91, "Reverb Level")                    \
  X(tremoloLevel, 92, "Tremolo Level")                  \
  X(chorusLevel, 93, "Chorus Level")                    \
  X(celesteLevel, 94, "Celeste Level or Detune")        \
  X(phaserLevel, 95, "Phaser Level")                    \
  X(dataEntryPlus, 96, "Data Entry Addition")           \
  X(dataEntryMinus, 97, "Data Entry Subtraction")       \
  X(NrpnLsb, 98, "Non-registered Parameter Number LSB") \
  X(NrpnMsb, 99, "Non-registered Parameter Number MSB") \
  X(RpnLsb, 100, "Registered Parameter Number LSB")     \
  X(RpnMsb, 101, "Registered Parameter Number MSB")     \
  X(allSoundsOff, 120, "All Sounds Off")                \
  X(allControllersOff, 121, "All Controllers Off")      \
  X(localControlOnOff, 122, "Local Control On/Off")     \
  X(allNotesOff, 123, "All Notes Off")                  \
  X(omniModeOff, 124, "Omni Mode Off")                  \
  X(omniModeOn, 125, "Omni Mode On")                    \
  X(monoOperation, 126, "Mono Operation")               \
  X(polyOperation, 127, "Poly Operation")               \
  VORADERI_MIDI_CC_CASE(X, 0)                           \
  VORADERI_MIDI_CC_CASE(X, 3)                           \
  VORADERI_MIDI_CC_CASE(X, 9)                           \
  VORADERI_MIDI_CC_CASE(X, 12)                          \
  VORADERI_MIDI_CC_CASE(X, 13)                          \
  VORADERI_MIDI_CC_CASE(X, 14)                          \
  VORADERI_MIDI_CC_CASE(X, 15)                          \
  VORADERI_MIDI_CC_CASE(X, 16)                          \
  VORADERI_MIDI_CC_CASE(X, 17)                          \
  VORADERI_MIDI_CC_CASE(X, 18)                          \
  VORADERI_MIDI_CC_CASE(X, 19)                          \
  VORADERI_MIDI_CC_CASE(X, 20)                          \
  VORADERI_MIDI_CC_CASE(X, 21)                          \
  VORADERI_MIDI_CC_CASE(X, 22)                          \
  VORADERI_MIDI_CC_CASE(X, 23)                          \
  VORADERI_MIDI_CC_CASE(X, 24)                          \
  VORADERI_MIDI_CC_CASE(X, 25)                          \
  VORADERI_MIDI_CC_CASE(X, 26)                          \
  VORADERI_MIDI_CC_CASE(X, 27)                          \
  VORADERI_MIDI_CC_CASE(X, 28)                          \
  VORADERI_MIDI_CC_CASE(X, 29)                          \
  VORADERI_MIDI_CC_CASE(X, 30)                          \
  VORADERI_MIDI_CC_CASE(X, 31)                          \
  VORADERI_MIDI_CC_CASE(X, 32)                          \
  X(modulationWheelLsb, 33, "Mod Wheel LSB")            \
  X(breathControllerLsb, 34, "Breath LSB")              \
  X(footControlLsb, 36, "Foot LSB")                     \
  X(portamentoLsb, 37, "Portamento LSB")                \
  X(dataEntryLsb, 38, "Data Entry LSB")                 \
  X(mainVolumeLsb, 39, "Main Volume LSB")               \
  X(balanceLsb, 40, "Balance LSB")                      \
  X(panLsb, 42, "Pan LSB")                              \
  X(expressionLsb, 43, "Expression LSB")                \
  X(effectControl1Lsb, 44, "Effect CTRL 1 LSB")         \
  X(effectControl2Lsb, 45, "Effect CTRL 2 LSB")

// The numbers 35, 41, 46 to 63, 68, 69, 84 to 90 and 102 to 119 have no case. The LSB cases from
// 33 to 45 lie 32 above the controller they refine: mainVolume is 7 and mainVolumeLsb 39. The
// compiler accepts two cases with one number, but the lookup table would keep just the later row,
// so each number must stay unique and below 128.
enum class MIDIControl : MIDIByte {
// Drops the text, since the enum needs just name and number; undefined afterwards so that the
// implementation can give the same macro name another body.
#define VORADERI_CASE(name, number, text) name = number,
  VORADERI_MIDI_CONTROLS(VORADERI_CASE)
#undef VORADERI_CASE
};

// Turns a case into the number that a controller message carries, at compile time if wanted: pan
// gives 10.
constexpr MIDIByte rawValue(MIDIControl control) {
  return static_cast<MIDIByte>(control);
}
// None from 128 on and for the numbers without a case.
std::optional<MIDIControl> midiControlFromRawValue(int rawValue);
// Uses the raw value as a table index without a check, so pass a listed case. A value below 128
// without a row, such as 35 cast to MIDIControl, gives an empty text.
std::string description(MIDIControl control);

}  // namespace VoradEri
