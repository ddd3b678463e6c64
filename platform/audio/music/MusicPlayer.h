#pragma once
// Stand-in for AudioToolbox's music player: plays one sequence, sending each
// ordinary track's events to the track's MIDI endpoint (through a MIDI client
// of its own on the platform/coremidi stand-in) when the play position
// reaches them.
//
// The position runs on platform::dispatch's clock (a test's virtual clock
// included) through the sequence's tempo map, scaled by the play rate, and
// keeps growing while the player plays; a change of the tempo map while
// playing (an edit of the tempo track, however made) changes the pace from
// the current beat on: the position neither falls back nor jumps, and no
// event is sent twice or skipped into a burst. A looping track (loop
// duration D, count n, 0 for without end) repeats its events of [0, D) n
// times from beat 0. Notes are sent as note on and, after their duration,
// note off; at one beat the offs of notes begun earlier go first, and a note
// of no length sends its off right after its own on. Muted tracks are
// silent, and while any track is soloed only soloed tracks play.
// Events are sent on the player's own serial queue ("com.apple.musicplayer"),
// in time order; the player looks again at least every 0.25 s of clock time,
// so tracks changed while it plays are heard. A look holds the lock every
// sequence, track and iterator shares only to copy the records of the events
// that fall due (turning them into messages, taking the note offs that fall
// due and ordering it all come after), so other threads' calls wait no
// longer on a long track, on a burst or on many sounding notes. No lock is
// held while a message is in MIDISend (which may wait for the MIDI thread).
//
// What MIDI refuses (MIDISend's status) is counted and said in the log, once
// when refusals begin and once, with their number, when MIDI takes messages
// again. A refused note on is not sounding, so its note off is not sent. A
// refused note off is kept and sent again a quarter of a second later (a
// stopped player looks for it alone) until MIDI takes it; once MIDI has
// refused it for ten seconds (on the player's clock, however often the
// player looked meanwhile), or when the player is disposed, it is said lost.
//
// Stopping sends the note offs of sounding notes and those still kept
// after refusals (those MIDI refuses go again as above). Start, stop and
// dispose never wait for the player's own sending while it waits for the
// MIDI thread: from any thread but the MIDI thread, once MusicPlayerStop (or
// DisposeMusicPlayer) returns nothing more is sent but refused note offs;
// from a MIDI read block, a note on the player had in MIDISend at that
// moment may still arrive after the stop, and its note off then follows it.
// A dispose lets the player's MIDI client go only once a stop running on
// another thread has sent its note offs, whichever call came first. Any
// thread.

#include <cstdint>

#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicHandles.h"

namespace platform::audio {

OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
// Stops the player first.
OSStatus DisposeMusicPlayer(MusicPlayer player);
// Refused with kAudioToolboxErr_InvalidPlayerState while playing.
OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence);
OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence);

OSStatus MusicPlayerPreroll(MusicPlayer player);
// kAudioToolboxErr_NoSequence without a live sequence; the MIDI server's
// status when the player's MIDI client or output port cannot be made (the
// player then does not play).
OSStatus MusicPlayerStart(MusicPlayer player);
OSStatus MusicPlayerStop(MusicPlayer player);
OSStatus MusicPlayerIsPlaying(MusicPlayer player, bool* outIsPlaying);

// The play position in beats; setting it while playing goes on from there.
OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time);
OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime);
// A rate above 0 and finite; anything else is kAudio_ParamError.
OSStatus MusicPlayerSetPlayRateScalar(MusicPlayer player, double scaleRate);
OSStatus MusicPlayerGetPlayRateScalar(MusicPlayer player, double* outScaleRate);

// Host time (mach ticks, platform/audio/HostTime.h) at which a beat plays,
// and back; kAudioToolboxErr_InvalidPlayerState unless playing,
// kAudio_ParamError for a beat before the host clock's start.
OSStatus MusicPlayerGetHostTimeForBeats(MusicPlayer player, MusicTimeStamp beats,
                                        uint64_t* outHostTime);
OSStatus MusicPlayerGetBeatsForHostTime(MusicPlayer player, uint64_t hostTime,
                                        MusicTimeStamp* outBeats);

namespace testing {
// Has the player look once more and waits (up to `timeoutSeconds` of real
// time) until it has sent everything it was sending and every event due at
// the current clock time (a stopped player: the note offs MIDI refused);
// true when it has.
bool MusicPlayerWaitUntilSent(const MusicPlayer& player, double timeoutSeconds = 5);
// The steps the player has taken over the note offs it holds (each
// comparison of two), since it was made: n notes begun and ended cost some
// n log n of them, whatever falls due together.
uint64_t MusicPlayerNoteOffSteps(const MusicPlayer& player);
// Messages MIDISend took and refused since the player was made, and note
// offs given up after refusals.
struct MusicPlayerMIDICounts {
  uint64_t sent = 0;
  uint64_t refused = 0;
  uint64_t lost = 0;
  bool operator==(const MusicPlayerMIDICounts&) const = default;
};
MusicPlayerMIDICounts MusicPlayerCountsOfMIDI(const MusicPlayer& player);
}  // namespace testing

}  // namespace platform::audio
