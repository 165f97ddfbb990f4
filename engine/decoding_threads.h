// The decoding threads: each takes packets through its decoder driver and
// queues what comes out for the consumer (pictures, audio frames,
// subtitles). Created suspended; the read thread starts them.
#pragma once

#include "engine/av_thread.h"


class TAVPlayer;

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
