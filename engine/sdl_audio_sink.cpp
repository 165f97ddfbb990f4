// Sound output through SDL2_mixer: one device per process, one looping
// silent chunk and one mixer effect per sink; the effect fills the channel
// with the player's sound.
#include "engine/sdl_audio_sink.h"

#include "engine/audio_device.h"
#include "engine/test_hooks.h"
#include "medialib/av_error.h"
#include "medialib/sdl_api.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int SampleRates[] = {44100, 48000, 96000, 192000};
constexpr int MixerChunkSamples = 1024;

// Process-wide state shared by every player.
//
// Lock order: GDeviceLock, then SDL's device lock (taken inside SDL_mixer's
// calls that open, close, pause or change channels and effects), then
// GAudioLock (every sink's CallbackLock), then the player's own locks. The device's thread runs the
// effects with SDL's device lock held and takes GAudioLock inside, so
// GAudioLock is never held while calling into SDL's audio functions.
std::mutex GAudioLock;  // held while an effect fills audio
std::mutex GDeviceLock; // the device opening and closing, and the two below
int GChosenRateIndex = -1; // under GDeviceLock
int GStartedChannels = 0;  // under GDeviceLock
TAudioDeviceMode GDeviceMode = adSystem; // under GDeviceLock
std::string GFallbackReason;             // under GDeviceLock

// With GDeviceLock held: starts SDL's audio and opens the mixer at the
// first rate the device takes, which is kept for later openings.
void OpenMixer() {
  if (SDL.SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO) != 0)
    throw EAVError("Could not init SDL");
  if (GChosenRateIndex == -1) {
    for (int i = 0; i < static_cast<int>(std::size(SampleRates)); ++i) {
      if (SDL.Mix_OpenAudio(SampleRates[i], AUDIO_S16LSB, AudioSinkChannels, MixerChunkSamples) == 0) {
        GChosenRateIndex = i;
        return;
      }
    }
    throw EAVError(FormatMessage("SDL_OpenAudio:%s", SDL.SDL_GetError()));
  }
  if (SDL.Mix_OpenAudio(SampleRates[GChosenRateIndex], AUDIO_S16LSB, AudioSinkChannels, MixerChunkSamples) != 0)
    throw EAVError(FormatMessage("SDL_OpenAudio:%s", SDL.SDL_GetError()));
}

// The silent stand-in: SDL's audio starts again on the dummy driver, over
// whatever the environment names.
void OpenSilentMixer() {
  SDL.SDL_QuitSubSystem(SDL_INIT_AUDIO);
  SDL.SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  OpenMixer();
}

void OpenDevice() {
  switch (GDeviceMode) {
  case adSilent:
    OpenSilentMixer();
    break;
  case adSystemOrSilent:
    try {
      OpenMixer();
    } catch (const EAVError& e) {
      GFallbackReason = e.what();
      OpenSilentMixer();
    }
    break;
  case adSystem:
  default:
    OpenMixer();
  }
}

void EffectDone(int, void*) {}

// Closes the device when the process ends, if any player opened it. A
// player still playing then may be inside its effect: closing waits for it.
struct TAudioFinalizer {
  ~TAudioFinalizer() {
    std::lock_guard guard(GDeviceLock);
    if (GStartedChannels > 0 && SDL.Mix_CloseAudio && SDL.SDL_Quit) {
      RunTestHook(EngineTestHooks().BeforeAudioDeviceClose);
      SDL.Mix_CloseAudio();
      SDL.SDL_Quit();
    }
  }
} GAudioFinalizer;

} // namespace

void SetAudioDeviceMode(TAudioDeviceMode Mode) {
  std::lock_guard guard(GDeviceLock);
  GDeviceMode = Mode;
}

std::string AudioDeviceFallbackReason() {
  std::lock_guard guard(GDeviceLock);
  return GFallbackReason;
}

TSDLAudioSink::~TSDLAudioSink() { Stop(); }

// Opens the device when no sink has yet, and starts this sink's channel
// playing its silent chunk; the effect that fills the channel comes later
// (Start).
int TSDLAudioSink::Open() {
  std::memset(FChunkBuffer, 0, sizeof(FChunkBuffer));
  std::lock_guard guard(GDeviceLock);
  if (GStartedChannels == 0)
    OpenDevice();
  FChunk = SDL.Mix_QuickLoad_RAW(FChunkBuffer, sizeof(FChunkBuffer));
  if (!FChunk)
    throw EAVError(FormatMessage("no chunk movie avaiable:%s", SDL.SDL_GetError()));
  FChannel = SDL.Mix_PlayChannelTimed(-1, FChunk, -1, -1);
  if (FChannel < 0) {
    SDL.Mix_FreeChunk(FChunk);
    FChunk = nullptr;
    throw EAVError("no free channel available");
  }
  ++GStartedChannels;
  return SampleRates[GChosenRateIndex];
}

// The device's thread runs the effect from the moment it is registered: the
// player starts the sink last, once everything the fill reads (the output
// format, the queues, the decoder) is in place.
void TSDLAudioSink::Start(TFill Fill) {
  if (FChannel < 0 || FEffectOn)
    return;
  FFill = std::move(Fill);
  // SDL hands what this thread wrote over to the device's thread under its
  // own lock; the audio lock makes that hand-over visible to the thread
  // checkers, which do not see inside SDL.
  { std::lock_guard handOver(GAudioLock); }
  if (SDL.Mix_RegisterEffect(FChannel, Effect, EffectDone, this) == 0)
    throw EAVError(FormatMessage("Can not register audio mixer:%s", SDL.SDL_GetError()));
  FEffectOn = true;
  RunTestHook(EngineTestHooks().AfterMixerEffectRegistered);
}

// The effect goes first: once unregistered (SDL_mixer waits for a running
// one to return) the device's thread no longer touches this sink.
void TSDLAudioSink::Stop() {
  if (FChannel >= 0) {
    const int channel = FChannel;
    if (FEffectOn) {
      FEffectOn = false;
      if (SDL.Mix_UnregisterEffect(channel, Effect) == 0)
        throw EAVError(FormatMessage("Can not unregister audio mixer:%s", SDL.SDL_GetError()));
      // As at the registration: what the effect did is this thread's now.
      { std::lock_guard handOver(GAudioLock); }
    }
    SDL.Mix_HaltChannel(channel);
    FChannel = -1;
  }
  if (FChunk) {
    SDL.Mix_FreeChunk(FChunk);
    FChunk = nullptr;
  }
  FFill = nullptr;
}

void TSDLAudioSink::Effect(int, void* Stream, int Len, void* UserData) {
  std::lock_guard guard(GAudioLock);
  static_cast<TSDLAudioSink*>(UserData)->FFill(static_cast<uint8_t*>(Stream), Len);
}

void TSDLAudioSink::MixAtVolume(uint8_t* Dest, const uint8_t* Source, int Len, double Volume) {
  std::memset(Dest, 0, static_cast<size_t>(Len));
  SDL.SDL_MixAudioFormat(Dest, Source, AUDIO_S16LSB, static_cast<Uint32>(Len),
                         static_cast<int>(std::lrint(Volume * 128)));
}

// Around an audio stream switch all mixing stops.
void TSDLAudioSink::PauseDevice() {
  if (SDLLibrariesLoaded())
    SDL.Mix_Pause(-1);
}

void TSDLAudioSink::ResumeDevice() {
  if (SDLLibrariesLoaded())
    SDL.Mix_Resume(-1);
}

std::mutex& TSDLAudioSink::CallbackLock() { return GAudioLock; }
