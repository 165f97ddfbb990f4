// The decoding threads: each takes packets through its decoder driver and
// queues what comes out for the consumer (pictures, audio frames,
// subtitles). Created suspended; the read thread starts them.
#pragma once

#include "engine/av_thread.h"

#include <mutex>

class TAVPlayer;

// The process-wide lock held while the audio device's callback takes audio
// frames; a decoding thread that empties sampq holds it too, so that the
// queue has one taker at a time.
std::mutex& AudioCallbackLock();

class TAVVideoThread : public TAVThread {
public:
  explicit TAVVideoThread(TAVPlayer* APlayer) : TAVThread("quillon-video"), FPlayer(APlayer) {}
  ~TAVVideoThread() override { WaitFor(); }

protected:
  void Execute() override;

private:
  TAVPlayer* FPlayer;
};

class TAVAudioThread : public TAVThread {
public:
  explicit TAVAudioThread(TAVPlayer* APlayer) : TAVThread("quillon-audio"), FPlayer(APlayer) {}
  ~TAVAudioThread() override { WaitFor(); }

protected:
  void Execute() override;

private:
  TAVPlayer* FPlayer;
};

class TAVSubtitleThread : public TAVThread {
public:
  explicit TAVSubtitleThread(TAVPlayer* APlayer) : TAVThread("quillon-subs"), FPlayer(APlayer) {}
  ~TAVSubtitleThread() override { WaitFor(); }

protected:
  void Execute() override;

private:
  TAVPlayer* FPlayer;
};
