// Sound output through SDL2_mixer: one device per process, one looping
// silent chunk and one mixer effect per player; the effect fills the
// channel with the player's audio at its volume and sets the audio clock.
#include "decode/audio_device.h"
#include "decode/decoding_threads.h"
#include "decode/sdl_api.h"
#include "decode/stream_properties.h"
#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "engine/packet_queue.h"
#include "engine/test_hooks.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int SampleRates[] = {44100, 48000, 96000, 192000};
constexpr int OutputChannels = 2;
constexpr int64_t OutputChannelLayout = 3; // stereo
constexpr int MixerChunkSamples = 1024;

// Process-wide state shared by every player.
//
// Lock order: GDeviceLock, then SDL's device lock (taken inside SDL_mixer's
// calls that open, close, pause or change channels and effects), then
// GAudioLock, then the player's own locks. The device's thread runs the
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
      if (SDL.Mix_OpenAudio(SampleRates[i], AUDIO_S16LSB, OutputChannels, MixerChunkSamples) == 0) {
        GChosenRateIndex = i;
        return;
      }
    }
    throw EAVError(FormatMessage("SDL_OpenAudio:%s", SDL.SDL_GetError()));
  }
  if (SDL.Mix_OpenAudio(SampleRates[GChosenRateIndex], AUDIO_S16LSB, OutputChannels, MixerChunkSamples) != 0)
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

std::mutex& AudioCallbackLock() { return GAudioLock; }

void SetAudioDeviceMode(TAudioDeviceMode Mode) {
  std::lock_guard guard(GDeviceLock);
  GDeviceMode = Mode;
}

std::string AudioDeviceFallbackReason() {
  std::lock_guard guard(GDeviceLock);
  return GFallbackReason;
}

TEngineTestHooks& EngineTestHooks() {
  static TEngineTestHooks hooks;
  return hooks;
}

void TAVPlayer::OpenAudioOutput() {
  if (FAudioCodecCtx->sample_rate < 1 || FAudioCodecCtx->ch_layout.nb_channels < 1)
    throw EAVError("Invalid sample rate or channel count");
  FAudioStream->discard = AVDISCARD_DEFAULT;
  audio_diff_avg_coef = std::exp(std::log(0.01) / 20);
  std::memset(chunk_buffer, 0, sizeof(chunk_buffer));
  const int rate = StartMixerChannel();
  const int samples = rate / 1000 * 46;
  int hw = 1;
  while (hw < samples)
    hw *= 2;
  FAudioHWBufSize = hw * OutputChannels * 2;
  audio_tgt.fmt = AV_SAMPLE_FMT_S16;
  audio_tgt.freq = rate;
  audio_tgt.channel_layout = OutputChannelLayout;
  audio_tgt.channels = OutputChannels;
  audio_tgt.frame_size = AV.av_samples_get_buffer_size(nullptr, OutputChannels, 1, audio_tgt.fmt, 1);
  audio_tgt.bytes_per_sec = AV.av_samples_get_buffer_size(nullptr, OutputChannels, rate, audio_tgt.fmt, 1);
  if (audio_tgt.bytes_per_sec <= 0 || audio_tgt.frame_size <= 0)
    throw EAVError("av_samples_get_buffer_size failed");
  audio_diff_threshold = static_cast<double>(FAudioHWBufSize) / audio_tgt.bytes_per_sec;
}

// Opens the device when no player has yet, and starts this player's channel
// playing its silent chunk; the effect that fills the channel comes later
// (StartMixerEffect). Returns the device's rate.
int TAVPlayer::StartMixerChannel() {
  std::lock_guard guard(GDeviceLock);
  if (GStartedChannels == 0)
    OpenDevice();
  chunk_movie = SDL.Mix_QuickLoad_RAW(chunk_buffer, sizeof(chunk_buffer));
  if (!chunk_movie)
    throw EAVError(FormatMessage("no chunk movie avaiable:%s", SDL.SDL_GetError()));
  mix_movie_channel = SDL.Mix_PlayChannelTimed(-1, chunk_movie, -1, -1);
  if (mix_movie_channel < 0) {
    SDL.Mix_FreeChunk(chunk_movie);
    chunk_movie = nullptr;
    throw EAVError("no free channel available");
  }
  ++GStartedChannels;
  return SampleRates[GChosenRateIndex];
}

// The device's thread runs the effect from the moment it is registered: it
// is registered last, once everything it reads (the output format, the
// queues, the decoder) is in place.
void TAVPlayer::StartMixerEffect() {
  if (mix_movie_channel < 0 || FMixerEffectOn)
    return;
  // SDL hands what this thread wrote over to the device's thread under its
  // own lock; the audio lock makes that hand-over visible to the thread
  // checkers, which do not see inside SDL.
  { std::lock_guard handOver(GAudioLock); }
  if (SDL.Mix_RegisterEffect(mix_movie_channel, MixerEffect, EffectDone, this) == 0)
    throw EAVError(FormatMessage("Can not register audio mixer:%s", SDL.SDL_GetError()));
  FMixerEffectOn = true;
  RunTestHook(EngineTestHooks().AfterMixerEffectRegistered);
}

// The effect goes first: once unregistered (SDL_mixer waits for a running
// one to return) the device's thread no longer touches this player.
void TAVPlayer::StopMixerChannel() {
  if (mix_movie_channel >= 0) {
    const int channel = mix_movie_channel;
    if (FMixerEffectOn) {
      FMixerEffectOn = false;
      if (SDL.Mix_UnregisterEffect(channel, MixerEffect) == 0)
        throw EAVError(FormatMessage("Can not unregister audio mixer:%s", SDL.SDL_GetError()));
      // As at the registration: what the effect did is this thread's now.
      { std::lock_guard handOver(GAudioLock); }
    }
    SDL.Mix_HaltChannel(channel);
    mix_movie_channel = -1;
  }
  if (chunk_movie) {
    SDL.Mix_FreeChunk(chunk_movie);
    chunk_movie = nullptr;
  }
  FreeResampler();
}

void TAVPlayer::MixerEffect(int, void* stream, int len, void* udata) {
  std::lock_guard guard(GAudioLock);
  static_cast<TAVPlayer*>(udata)->FillAudio(static_cast<uint8_t*>(stream), len);
}

void TAVPlayer::FillAudio(uint8_t* stream, int len) {
  if (FAudioStreamChanged.load(std::memory_order_relaxed)) {
    std::memset(stream, 0, static_cast<size_t>(len));
    if (FAudioTap)
      FAudioTap(stream, len, false);
    return;
  }
  FAudioCallbackTime.store(AV.av_gettime_relative(), std::memory_order_relaxed);
  while (len > 0) {
    if (audio_buf_index >= FAudioBufSize) {
      const int n = PrepareAudioChunk();
      if (n < 0) {
        FAudioBuf = FSilenceBuf;
        FAudioBufSize = static_cast<unsigned>(sizeof(FSilenceBuf) / audio_tgt.frame_size * audio_tgt.frame_size);
        if (AudioDrained())
          NoteAudioEnd();
      } else {
        FAudioBufSize = static_cast<unsigned>(n);
      }
      audio_buf_index = 0;
    }
    // Silence stands in while no sound is ready, also for what is left of
    // it in the next call.
    const bool sound = FAudioBuf != FSilenceBuf;
    const int part = std::min(static_cast<int>(FAudioBufSize - audio_buf_index), len);
    if (sound && OnAudioBuffer)
      OnAudioBuffer(this, FAudioBuf + audio_buf_index, part);
    const double volume = Volume();
    if (volume == 1.0) {
      std::memcpy(stream, FAudioBuf + audio_buf_index, static_cast<size_t>(part));
    } else {
      std::memset(stream, 0, static_cast<size_t>(part));
      SDL.SDL_MixAudioFormat(stream, FAudioBuf + audio_buf_index, AUDIO_S16LSB, static_cast<Uint32>(part),
                             static_cast<int>(std::lrint(volume * 128)));
    }
    if (FAudioTap)
      FAudioTap(stream, part, sound);
    audio_buf_index += static_cast<unsigned>(part);
    len -= part;
    stream += part;
  }
  audio_write_buf_size.store(static_cast<int>(FAudioBufSize - audio_buf_index), std::memory_order_relaxed);
  // After the end of the sound the audio clock is left alone: the external
  // clock has taken over, and must not be pulled back to it.
  if (!std::isnan(audio_clock) && AudioPlaying()) {
    SetClockAt(audclk,
               audio_clock - static_cast<double>(2 * FAudioHWBufSize + audio_write_buf_size.load()) /
                                 audio_tgt.bytes_per_sec,
               audio_clock_serial.load(std::memory_order_relaxed),
               static_cast<double>(FAudioCallbackTime.load(std::memory_order_relaxed)) / 1000000.0);
    SyncClockTo(extclk, audclk);
  }
}

// The current serial's sound has all gone to the device: its decoder has
// drained (the finished mark is set after its last frame was queued, so it
// is read first) and no frame of it is left.
bool TAVPlayer::AudioDrained() const {
  if (!auddec || FPaused.load(std::memory_order_relaxed))
    return false;
  const int serial = FAudioQ->FSerial.load(std::memory_order_relaxed);
  return auddec->finished.load(std::memory_order_acquire) == serial && sampq->nb_remaining() == 0;
}

// On the device's thread, once per serial: the external clock goes on from
// what has been heard.
void TAVPlayer::NoteAudioEnd() {
  const int serial = FAudioQ->FSerial.load(std::memory_order_relaxed);
  if (FAudioEndSerial.load(std::memory_order_relaxed) == serial)
    return;
  const double heard = ClockTime(audclk);
  if (!std::isnan(heard))
    SetClock(extclk, heard, extclk.serial.load(std::memory_order_relaxed));
  FAudioEndSerial.store(serial, std::memory_order_release);
}

void TAVPlayer::SetAudioTap(std::function<void(const uint8_t*, int, bool)> Tap) {
  std::lock_guard guard(GAudioLock);
  FAudioTap = std::move(Tap);
}

// Around an audio stream switch all mixing stops.
void TAVPlayer::PauseAudioDevice() {
  if (SDLLibrariesLoaded())
    SDL.Mix_Pause(-1);
}

void TAVPlayer::ResumeAudioDevice() {
  if (SDLLibrariesLoaded())
    SDL.Mix_Resume(-1);
}
