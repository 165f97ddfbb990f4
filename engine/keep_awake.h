// Keeping the screen awake while a medium plays: the player declares user
// activity now and then while it plays, and the host says what that means
// on its desktop (the program tells the session's screen saver over D-Bus).
#pragma once

#include <functional>

// Called on the player's thread (the main thread) about once a minute while
// a medium plays. It must not block: a call that needs an answer sends it
// and returns.
using TUserActivityHandler = std::function<void()>;

// Sets the process's handler; null removes it. Set it at start-up, before
// the first player plays.
void SetUserActivityHandler(TUserActivityHandler Handler);

// Runs the handler. Without one nothing holds the screen saver off, and the
// first call (of the process, or since the handler was last set) logs that.
void DeclareUserActivity();
