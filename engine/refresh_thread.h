// The refresh thread: takes decoded items off the frame queues as they
// become due.
#pragma once

#include "engine/av_thread.h"

class TAVPlayer;

class TAVRefreshThread : public TAVPlayerThread {
public:
  explicit TAVRefreshThread(TAVPlayer* APlayer); // created running
  ~TAVRefreshThread() override;

protected:
  void Execute() override;
};
