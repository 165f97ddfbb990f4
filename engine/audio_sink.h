// IAudioSink: where a player's sound goes. Each player owns one sink; the
// sinks of a process share its one audio device.
//
// The player opens the sink when it opens an audio stream, starts it once
// everything the fill reads is in place, and stops it before it frees any
// of that. Between Start and Stop the sink's device thread pulls sound from
// the player through the fill function; nothing else of the player runs on
// that thread.
//
// Every sink plays interleaved signed 16-bit little-endian samples in
// stereo (AudioSinkChannels, AudioSinkChannelLayout) at the rate Open
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

inline constexpr int AudioSinkChannels = 2;
inline constexpr int64_t AudioSinkChannelLayout = 3; // front left and right

class IAudioSink {
public:
  // Fills exactly Len bytes at Stream with the sound to play next (silence
  // when there is none). Runs on the device's thread with CallbackLock held;
  // must not block and must not call back into the sink.
  using TFill = std::function<void(uint8_t* Stream, int Len)>;

  // Mandatory. Stops first when started (see Stop).
  virtual ~IAudioSink() = default;

  // Mandatory. Opens the process's device if no sink holds it open yet and
  // readies this sink's output, silent until Start. Returns the device's
  // rate in Hz, the same for every sink of the process. Raises EAVError
  // when the device or the output cannot be had; the sink is then closed.
  // Called on the thread that opens the player's audio, with the sink
  // closed (never opened, or stopped since).
  virtual int Open() = 0;

  // Mandatory. From its return on, the device's thread calls Fill, again
  // and again, until Stop. Whatever this thread wrote before the call is
  // visible to Fill. Only after Open; a second Start without Stop does
  // nothing.
  virtual void Start(TFill Fill) = 0;

  // Mandatory. Ends the fills (waiting for a running one to return: after
  // it, the device's thread no longer touches the player) and releases this
  // sink's output; the device stays open for the process. Whatever Fill
  // wrote is visible to this thread afterwards. Harmless when not open.
  // Called on the thread that opens or closes the player's audio.
  virtual void Stop() = 0;

  // Mandatory. Writes Len bytes of Source, scaled by Volume (0 to 1), to
  // Dest the way the device mixes. Called by Fill, on the device's thread.
  virtual void MixAtVolume(uint8_t* Dest, const uint8_t* Source, int Len, double Volume) = 0;

  // Mandatory. Holds and resumes the whole device's output (every sink of
  // the process), around an audio stream switch. Harmless when no device
  // is open. Any thread.
  virtual void PauseDevice() = 0;
  virtual void ResumeDevice() = 0;

  // Mandatory. The lock held around every call of Fill: while a thread
  // holds it, no fill runs. Always the same object for a sink (the SDL sink
  // shares one for the process). Taken after the player's FPictqTakeLock
  // and before its FPauseLock (see av_player.h).
  virtual std::mutex& CallbackLock() = 0;
};
