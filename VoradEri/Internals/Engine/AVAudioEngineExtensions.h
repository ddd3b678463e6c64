#pragma once
// Operations the library adds to the platform engine and its nodes: offline
// rendering into a file, the dummy source of a running mixer without inputs,
// and connecting a node into (or out of) one target while keeping its other
// outputs. All run on the caller's thread and take no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/files/AVAudioFile.h"

namespace VoradEri {

// The domain of the errors `render` raises itself (code 1).
inline constexpr const char* engineExtensionErrorDomain = "AVAudioEngine ext";

// Renders `engine`'s graph offline into `file` (open for writing), in slices
// of at most `maximumFrameCount` frames, until `duration` seconds are
// written; with `renderUntilSilent`, whole slices go on past that until three
// slices in a row have a mean RMS below `silenceThreshold`, for
// `renderUntilSilentMaximumTail` seconds at most (a source that never falls
// silent ends there, logged). `prerender` runs
// before the first slice, `progress` after each written one (0...1). Throws
// platform::audio::AudioError: its own (domain above) for a negative or
// infinite duration (before the engine is touched), a buffer that cannot be
// made or a failed render (also a pass still refused after the retries of
// `renderOfflineRetrying`), the platform's for the rest. However it ends, the
// engine is put back as it was found: out of the manual rendering it entered
// for the file, and running again if it ran.
void render(platform::audio::AVAudioEngine& engine, platform::audio::AVAudioFile& file,
            uint32_t maximumFrameCount, double duration, bool renderUntilSilent,
            float silenceThreshold, const std::function<void()>& prerender,
            const std::function<void(double)>& progress);

// The longest tail `render` adds past the duration asked while it waits for
// silence, in seconds.
inline constexpr double renderUntilSilentMaximumTail = 10.0;

// How often a pass refused with cannotDoInCurrentContext (another pass holds
// the engine) is tried again, and the first pause between tries (seconds,
// doubling each time): a short wait, never a hot loop.
inline constexpr int renderRetryLimit = 5;
inline constexpr double renderRetryFirstPause = 0.001;

// `engine.renderOffline`, tried again after a pause while it answers
// cannotDoInCurrentContext, at most `renderRetryLimit` times (`onRetry` runs
// before each pause); answers the last status.
platform::audio::AVAudioEngineManualRenderingStatus renderOfflineRetrying(
    platform::audio::AVAudioEngine& engine, uint32_t frames,
    platform::audio::AVAudioPCMBuffer& buffer, std::optional<platform::audio::AudioError>& error,
    const std::function<void()>& onRetry = nullptr);

// When `engine` runs and `node` is a mixer with no connected input: attaches
// a silent EngineResetNode, connects it to the mixer in the shared format and
// answers it (the caller detaches it). Otherwise nullptr.
std::shared_ptr<platform::audio::AVAudioNode> initializeMixer(
    platform::audio::AVAudioEngine& engine,
    const std::shared_ptr<platform::audio::AVAudioNode>& node);

// Takes `node` out of `target`'s inputs, keeping its other outputs.
void disconnectNode(const std::shared_ptr<platform::audio::AVAudioNode>& node,
                    const std::shared_ptr<platform::audio::AVAudioNode>& target);

// Connects `node` bus 0 to `target`'s next free input bus in `format`, keeping
// its other outputs; nothing when it feeds `target` already.
void connectNode(const std::shared_ptr<platform::audio::AVAudioNode>& node,
                 const std::shared_ptr<platform::audio::AVAudioNode>& target,
                 std::shared_ptr<const platform::audio::AVAudioFormat> format);

}  // namespace VoradEri
