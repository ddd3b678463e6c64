#pragma once
// Stand-in for AVAudioNode: one processing node of an engine's graph. A node
// knows the engine it is attached to, has an audio unit's object face
// (AUAudioUnit: bypass, parameters, ramps), its last render time and taps.
//
// Audio really flows: during a render pass the engine hands each node its
// inputs' samples (one entry per input bus, nullptr where nothing is
// connected) and the node fills its output. A node may take a different
// number of frames from its inputs than it renders (varispeed, time-pitch):
// the engine asks it how many it needs and pulls that many from each input.
// A bypassed node passes input bus 0 through. Taps receive a copy of each
// rendered slice on a thread of their own, never on the render thread, which
// only copies the slice into storage the tap keeps (TapFeed): in steady state
// a pass allocates nothing for a tap. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/engine/AVAudioConnectionPoint.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AVAudioTime.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/format/AudioChannels.h"
#include "platform/audio/units/AUAudioUnit.h"

namespace platform::audio {

class AVAudioEngine;

using AVAudioNodeTapBlock = std::function<void(std::shared_ptr<AVAudioPCMBuffer> buffer,
                                               std::shared_ptr<const AVAudioTime> when)>;

class AVAudioNode : public std::enable_shared_from_this<AVAudioNode> {
 public:
  virtual ~AVAudioNode();
  AVAudioNode(const AVAudioNode&) = delete;
  AVAudioNode& operator=(const AVAudioNode&) = delete;

  // The engine the node is attached to, or nullptr. The pointer stays valid
  // while the node is attached (an engine detaches its nodes when it goes).
  AVAudioEngine* engine() const { return engine_.load(); }

  virtual uint32_t numberOfInputs() const;
  virtual uint32_t numberOfOutputs() const { return 1; }

  // The format of the connection on that bus; when there is none, the
  // node's own format (standard, 44100 Hz, 2 channels unless said otherwise).
  virtual std::shared_ptr<const AVAudioFormat> outputFormat(uint32_t bus) const;
  virtual std::shared_ptr<const AVAudioFormat> inputFormat(uint32_t bus) const;

  // The sample time of the last slice the node rendered; nullptr before
  // its first render since it was attached.
  std::shared_ptr<const AVAudioTime> lastRenderTime() const;

  std::shared_ptr<AUAudioUnit> auAudioUnit() const { return auAudioUnit_; }

  // installTapOnBus:bufferSize:format:block:. The block gets every slice the
  // node renders on `bus`, in `format` (the bus's output format when null;
  // a format of another rate is converted to it, not relabelled). Refused
  // with the platform's error when the bus is out of range, already tapped,
  // or the block is empty; none on success.
  //
  // Slices wait for the block in a queue of bounded size, counted in
  // frames: about 0.37 s of the bus's audio whatever the slices' size, or
  // `backlogSeconds` (at most 30) when more (a recorder asks for seconds,
  // to ride out a stalled disk). A real-time pass that
  // finds the queue full drops its slice: the tap counts what it lost
  // (`tapDrops`) and logs a line at the first drop of a run (within a second
  // or so, even while the block stalls and never returns), then at most one
  // every few seconds while the block stays behind, and one for the rest
  // once it catches up.
  std::optional<AudioError> installTapOnBus(uint32_t bus, uint32_t bufferSize,
                                            std::shared_ptr<const AVAudioFormat> format,
                                            AVAudioNodeTapBlock block,
                                            double backlogSeconds = 0);
  // Removes the tap; slices not yet handed to it are dropped (counted and
  // logged), and a call of its block in flight on another thread is waited
  // for, so nothing reaches the block once this returns (called from the
  // block itself, it returns at once).
  void removeTapOnBus(uint32_t bus);
  bool hasTapOnBus(uint32_t bus) const;
  // Waits, `seconds` at most, until the tap on `bus` has handed its block
  // every slice waiting for it (an engine that stopped adds none): true
  // once it has, false without a tap or when the time ran out. Not from the
  // tap's own block.
  bool waitForTapToCatchUp(uint32_t bus, double seconds) const;
  // What the tap on `bus` dropped so far because its block fell behind
  // (zero without a tap).
  struct TapDrops {
    uint64_t slices = 0;
    uint64_t frames = 0;
  };
  TapDrops tapDrops(uint32_t bus) const;
  // What `finishTapOnBus` answers: everything the tap lost (`lost`: its drops
  // and what was still queued at the end), and of that what was still queued.
  struct TapEnd {
    TapDrops lost;
    TapDrops leftQueued;
  };
  // Ends the tap on `bus` the way a recording ends: no slice the node renders
  // from now on is queued, the block is handed what the tap holds (for
  // `seconds` at most), then the tap goes as with `removeTapOnBus`. Called
  // from the tap's own block it waits for nothing. Must not be called holding
  // a lock the block takes. Without a tap, all zero.
  TapEnd finishTapOnBus(uint32_t bus, double seconds);

  // The node's class and address, as the platform prints a node.
  virtual std::string description() const;

  // reset: clears the unit's render state (pending ramps and MIDI); a node
  // that plays notes also ends them, as nothing that would end them is left.
  virtual void reset();

  // Render pass (the engine's), asked once per pass before `render`: how
  // many frames the node takes from each input to render `frames`. The same
  // count unless the node changes the pace of its input (and is not bypassed).
  uint32_t inputFramesFor(uint32_t frames);

  // Render pass (the engine's): fills `output` (already sized to the output
  // bus's channels and `frames`) from inputs of the size `inputFramesFor`
  // asked (an input shared with another node may differ: read its size), and
  // runs the unit's ramps and the taps.
  void render(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
              uint32_t frames, int64_t sampleTime);

 protected:
  explicit AVAudioNode(std::shared_ptr<AUAudioUnit> unit = nullptr);
  // What the node computes; the default passes input bus 0 through.
  virtual void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
                       uint32_t frames);
  // How many input frames the node needs to render `frames`; called on the
  // render thread just before `process`. The default takes as many as it
  // renders.
  virtual uint32_t inputFramesNeeded(uint32_t frames) { return frames; }
  // Whether bypass turns the node into a pass-through (effects); sources and
  // mixers ignore it.
  virtual bool honoursBypass() const { return true; }
  // Whether `process` writes every sample of its slice, so the engine need
  // not silence the slice first (it is otherwise handed over silent).
  virtual bool writesWholeSlice() const { return false; }
  // The node's own output format, when no connection says otherwise.
  virtual std::shared_ptr<const AVAudioFormat> naturalFormat() const;
  // Called by the engine as it prepares or starts, off the render thread and
  // while no pass runs: set up what the first slice would (delay lines,
  // scratch), for output slices of `channels` channels, up to `maximumFrames`
  // frames, at `sampleRate`.
  virtual void prepareToRender(uint32_t channels, uint32_t maximumFrames, double sampleRate) {
    (void)channels, (void)maximumFrames, (void)sampleRate;
  }

  // Inside `process`, during an engine's pass: output bus 0's format as the
  // pass has it (taking no engine lock); elsewhere `outputFormat(0)`.
  std::shared_ptr<const AVAudioFormat> renderFormat() const;
  // Inside `process`: the rate the engine renders at (its manual rendering
  // format's, else its output node's), 0 when unknown; whether the pass is
  // an offline manual render.
  double engineRenderRate() const { return pass_.engineRate; }
  bool renderingOffline() const { return pass_.offline; }
  // Inside `process`: the sample time of the slice's first frame.
  int64_t renderSampleTime() const { return renderSampleTime_; }
  // Something the engine's render plan reads changed (a format, a tap): the
  // engine the node is attached to rebuilds it. Not from the render thread.
  void notifyEngine();

 private:
  friend class AVAudioEngine;
  struct TapCalls;
  struct Tap {
    uint32_t bufferSize = 0;
    std::shared_ptr<TapCalls> calls;
  };
  // Ends a removed tap's delivery thread (at once when called from it); what
  // it still held, counted among its drops and logged.
  static TapDrops endTap(const std::shared_ptr<TapCalls>& calls);
  // Takes the tap off the node (its calls; null when another one is there).
  std::shared_ptr<TapCalls> detachTap(uint32_t bus, const TapCalls* only = nullptr);
  void deliverTap(uint32_t bus, const AudioChannels& output, uint32_t frames, int64_t sampleTime);

  std::atomic<AVAudioEngine*> engine_{nullptr};
  std::shared_ptr<AUAudioUnit> auAudioUnit_;
  std::atomic<int64_t> lastSampleTime_{0};
  // How far the inputs' timeline has run ahead of the node's own (input
  // frames taken minus frames rendered since the engine's last reset): the
  // sample time the engine gives the inputs. Render thread and reset only.
  std::atomic<int64_t> inputLead_{0};
  std::atomic<bool> hasRendered_{false};
  mutable std::mutex tapsMutex_;
  std::map<uint32_t, Tap> taps_;
  // How many taps there are: an untapped node's pass skips the taps' lock.
  std::atomic<uint32_t> tapCount_{0};
  // What the engine's pass tells the node around each render call.
  struct PassContext {
    const std::shared_ptr<const AVAudioFormat>* format = nullptr;
    double engineRate = 0;
    bool offline = false;
  };
  PassContext pass_;  // the rendering thread's (passes never overlap)
  int64_t renderSampleTime_ = 0;  // likewise
};

}  // namespace platform::audio
