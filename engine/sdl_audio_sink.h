// TSDLAudioSink: sound output through SDL2_mixer. One device per process,
// opened at the first Open and closed when the process ends; each sink
// plays a looping silent chunk on a channel of its own, and its mixer
// effect on that channel fills it with the player's sound.
#pragma once

#include "engine/audio_sink.h"

#include <cstdint>

struct Mix_Chunk;

class TSDLAudioSink : public IAudioSink {
public:
  TSDLAudioSink() = default;
  ~TSDLAudioSink() override;
  TSDLAudioSink(const TSDLAudioSink&) = delete;
  TSDLAudioSink& operator=(const TSDLAudioSink&) = delete;

  int Open() override;
  void Start(TFill Fill) override;
  void Stop() override;
  void MixAtVolume(uint8_t* Dest, const uint8_t* Source, int Len, double Volume) override;
  void PauseDevice() override;
  void ResumeDevice() override;
  std::mutex& CallbackLock() override;

private:
  static void Effect(int Channel, void* Stream, int Len, void* UserData);

  // Changed by the thread that opens or closes the player's audio while
  // the effect is not registered; FFill is read by the effect.
  TFill FFill;
  uint8_t FChunkBuffer[1024] = {};
  Mix_Chunk* FChunk = nullptr;
  int FChannel = -1;
  bool FEffectOn = false;
};
