#pragma once
// libasound, opened the first time a device is asked about rather than when
// the program starts: a program that only renders offline never needs it,
// and loading it binds its eight hundred symbols at once, a tenth of such a
// program's start. Its headers give the types; the functions come from the
// loaded library, each under its own name.

#include <alsa/asoundlib.h>

#include <string>

namespace platform::audio {

// clang-format off
#define BRINDLEMOOR_ALSA_FUNCTIONS(X) \
  X(snd_lib_error_set_handler) X(snd_strerror) \
  X(snd_config_update_ref) X(snd_config_search) X(snd_config_unref) \
  X(snd_device_name_hint) X(snd_device_name_get_hint) X(snd_device_name_free_hint) \
  X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_type) X(snd_pcm_prepare) X(snd_pcm_drop) \
  X(snd_pcm_writei) X(snd_pcm_readi) X(snd_pcm_wait) X(snd_pcm_recover) \
  X(snd_pcm_avail_update) X(snd_pcm_state) \
  X(snd_pcm_hw_params_malloc) X(snd_pcm_hw_params_free) X(snd_pcm_hw_params_any) \
  X(snd_pcm_hw_params) X(snd_pcm_hw_params_get_channels_min) \
  X(snd_pcm_hw_params_get_channels_max) X(snd_pcm_hw_params_set_channels_near) \
  X(snd_pcm_hw_params_set_rate_near) X(snd_pcm_hw_params_set_access) \
  X(snd_pcm_hw_params_test_format) X(snd_pcm_hw_params_set_format) \
  X(snd_pcm_hw_params_set_period_size_near) X(snd_pcm_hw_params_set_buffer_size_near) \
  X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params_get_buffer_size) \
  X(snd_pcm_sw_params_malloc) X(snd_pcm_sw_params_free) X(snd_pcm_sw_params_current) \
  X(snd_pcm_sw_params_set_start_threshold) X(snd_pcm_sw_params_set_avail_min) \
  X(snd_pcm_sw_params)
// clang-format on

struct ALSALibrary {
#define BRINDLEMOOR_ALSA_POINTER(name) decltype(&::name) name = nullptr;
  BRINDLEMOOR_ALSA_FUNCTIONS(BRINDLEMOOR_ALSA_POINTER)
#undef BRINDLEMOOR_ALSA_POINTER
};

// The library, opened on the first call (ALSA's own printing to standard
// error turned off); nullptr when it cannot be opened or lacks a function,
// then `alsaLibraryError()` says why. Safe from any thread.
const ALSALibrary* alsaLibrary();
std::string alsaLibraryError();

}  // namespace platform::audio
