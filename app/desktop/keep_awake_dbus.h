// The program's keep-awake: user activity told to the desktop session's
// screen saver over D-Bus (the engine's user-activity handler).
#pragma once

// Calls SimulateUserActivity of org.freedesktop.ScreenSaver on the session
// bus when there is one; does nothing otherwise. Never blocks on the reply.
void DeclareUserActivityOnSessionBus();
