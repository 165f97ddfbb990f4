// The player's side of the sound output: the output format, the fill the
// audio sink pulls on its device's thread (the player's sound at its
// volume, and the audio clock), and the end of the sound.
#include "engine/av_player.h"

#include "engine/audio_sink.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/packet_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void TAVPlayer::OpenAudioOutput() {
  if (FAudioCodecCtx->sample_rate < 1 || FAudioCodecCtx->ch_layout.nb_channels < 1)
    throw EAVError("Invalid sample rate or channel count");
  FAudioStream->discard = AVDISCARD_DEFAULT;
  audio_diff_avg_coef = std::exp(std::log(0.01) / 20);
  const int rate = FAudioSink->Open();
  const int samples = rate / 1000 * 46;
  int hw = 1;
  while (hw < samples)
    hw *= 2;
  FAudioHWBufSize = hw * AudioSinkChannels * 2;
  audio_tgt.fmt = AV_SAMPLE_FMT_S16;
  audio_tgt.freq = rate;
  audio_tgt.channel_layout = AudioSinkChannelLayout;
  audio_tgt.channels = AudioSinkChannels;
  audio_tgt.frame_size = AV.av_samples_get_buffer_size(nullptr, AudioSinkChannels, 1, audio_tgt.fmt, 1);
  audio_tgt.bytes_per_sec = AV.av_samples_get_buffer_size(nullptr, AudioSinkChannels, rate, audio_tgt.fmt, 1);
  if (audio_tgt.bytes_per_sec <= 0 || audio_tgt.frame_size <= 0)
    throw EAVError("av_samples_get_buffer_size failed");
  audio_diff_threshold = static_cast<double>(FAudioHWBufSize) / audio_tgt.bytes_per_sec;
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
      FAudioSink->MixAtVolume(stream, FAudioBuf + audio_buf_index, part, volume);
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
  std::lock_guard guard(FAudioSink->CallbackLock());
  FAudioTap = std::move(Tap);
}

// Once everything FillAudio reads is in place.
void TAVPlayer::StartAudioOutput() {
  FAudioSink->Start([this](uint8_t* Stream, int Len) { FillAudio(Stream, Len); });
}

void TAVPlayer::StopAudioOutput() {
  FAudioSink->Stop();
  FreeResampler();
}

// Around an audio stream switch all output stops.
void TAVPlayer::PauseAudioDevice() { FAudioSink->PauseDevice(); }
void TAVPlayer::ResumeAudioDevice() { FAudioSink->ResumeDevice(); }
