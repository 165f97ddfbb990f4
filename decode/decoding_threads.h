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

class TAVVideoThread : public TAVPlayerThread {
public:
  explicit TAVVideoThread(TAVPlayer* APlayer) : TAVPlayerThread("quillon-video", APlayer) {}
  ~TAVVideoThread() override { WaitFor(); }

protected:
  void Execute() override;
};

class TAVAudioThread : public TAVPlayerThread {
public:
  explicit TAVAudioThread(TAVPlayer* APlayer) : TAVPlayerThread("quillon-audio", APlayer) {}
  ~TAVAudioThread() override { WaitFor(); }

protected:
  void Execute() override;
};

class TAVSubtitleThread : public TAVPlayerThread {
public:
  explicit TAVSubtitleThread(TAVPlayer* APlayer) : TAVPlayerThread("quillon-subs", APlayer) {}
  ~TAVSubtitleThread() override { WaitFor(); }

protected:
  void Execute() override;
};
