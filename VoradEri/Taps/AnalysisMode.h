#pragma once
// How an amplitude tap measures one channel: its root mean square or its
// largest sample value.

namespace VoradEri {

enum class AnalysisMode : int { rms = 0, peak = 1 };

}  // namespace VoradEri
