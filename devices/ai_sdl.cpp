// SDL's audio device and audio stream behind the streaming seam.
#include <SDL2/SDL.h>

#include <cstdio>

#include "devices/ai.h"
#include "devices/ai_output.h"
#include "devices/ax.h"

namespace {

// Holds the one device and one stream that the table functions below share. Device 0 and a null
// stream mean absent, and each function tests for that, so without a device queued bytes read as 0
// and queue and pause calls do nothing.
struct SdlAudio {
  SDL_AudioDeviceID device;
  SDL_AudioStream* stream;
};
SdlAudio sdl_audio;

bool sdl_device_open() { return sdl_audio.device != 0; }
u32 sdl_queued_bytes() { return sdl_audio.device ? SDL_GetQueuedAudioSize(sdl_audio.device) : 0; }

void sdl_stream_free() {
  if (sdl_audio.stream) SDL_FreeAudioStream(sdl_audio.stream);
  sdl_audio.stream = nullptr;
}

bool sdl_stream_create(u32 input_rate) {
  // Frees the old stream first, so a change of input rate does not leak it; if creation then
  // fails, put returns false and get returns 0.
  sdl_stream_free();
  sdl_audio.stream = SDL_NewAudioStream(AUDIO_S16MSB, 2, static_cast<int>(input_rate), AUDIO_S16MSB, 2,
                                        static_cast<int>(kAiDeviceRate));
  return sdl_audio.stream != nullptr;
}

bool sdl_stream_put(const u8* data, u32 size) {
  return sdl_audio.stream && SDL_AudioStreamPut(sdl_audio.stream, data, static_cast<int>(size)) == 0;
}

u32 sdl_stream_get(u8* out, u32 capacity) {
  if (!sdl_audio.stream) return 0;
  const int got = SDL_AudioStreamGet(sdl_audio.stream, out, static_cast<int>(capacity));
  // SDL returns -1 on error, which would turn into 4294967295 bytes if cast directly.
  return got > 0 ? static_cast<u32>(got) : 0;
}

void sdl_device_queue(const u8* data, u32 size) {
  if (sdl_audio.device) SDL_QueueAudio(sdl_audio.device, data, size);
}

void sdl_device_pause(bool paused) {
  if (sdl_audio.device) SDL_PauseAudioDevice(sdl_audio.device, paused ? 1 : 0);
}

// Initialised by position, so the entries must keep the member order of AiOutputOps.
constexpr AiOutputOps kSdlOps = {sdl_device_open, sdl_queued_bytes, sdl_stream_create, sdl_stream_free,
                                 sdl_stream_put,  sdl_stream_get,   sdl_device_queue,  sdl_device_pause};

}  // namespace

const AiOutputOps* ai_sdl_output() { return &kSdlOps; }

bool ai_audio_init(const char* coef_path) {
  // Runs before the device is opened, so the coefficients load even when that fails.
  ax_hle_init_coefficients(coef_path);
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kAiDeviceRate);
  want.format = AUDIO_S16MSB;
  want.channels = 2;
  want.samples = kAiDeviceBufferFrames;
  want.callback = nullptr;  // queue mode
  SDL_AudioSpec have{};
  // With no allowed changes (last argument 0), SDL converts to the hardware's format itself and
  // the device takes exactly the requested one.
  sdl_audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sdl_audio.device == 0) {
    std::fprintf(stderr, "[Audio Driver] Aviso: Nao foi possivel abrir dispositivo de audio: %s\n", SDL_GetError());
    return true;
  }
  // SDL opens devices paused.
  SDL_PauseAudioDevice(sdl_audio.device, 0);
  std::printf("[Audio Driver] Dispositivo de som aberto com sucesso (%d Hz, Stereo, Big-Endian PCM).\n", have.freq);
  std::fflush(stdout);
  return true;
}

void ai_audio_shutdown() {
  sdl_stream_free();
  ai_stream_forget();
  if (sdl_audio.device) SDL_CloseAudioDevice(sdl_audio.device);
  // Makes a repeated shutdown skip the close.
  sdl_audio.device = 0;
}
