// Points where a test can hold a thread, so that an interleaving it checks
// happens every time instead of now and then. Each hook is null unless a
// test sets it, and costs one relaxed load where it is called.
#pragma once

#include <atomic>

struct TEngineTestHooks {
  // On the thread that opens a player's audio, once the player's mixer
  // effect is registered: from then on the audio device's thread may run it.
  std::atomic<void (*)()> AfterMixerEffectRegistered{nullptr};
  // On the read thread, once a video stream switch has opened the stream
  // asked for, before the pass goes on.
  std::atomic<void (*)()> AfterVideoSwitchOpened{nullptr};
  // At process exit, right before the audio device is closed.
  std::atomic<void (*)()> BeforeAudioDeviceClose{nullptr};
};

TEngineTestHooks& EngineTestHooks();

inline void RunTestHook(const std::atomic<void (*)()>& Hook) {
  if (void (*h)() = Hook.load(std::memory_order_relaxed))
    h();
}
