// Tells the desktop session that the user is active, so that the screen
// saver and idle sleep stay away while a medium plays.
#pragma once

// Calls SimulateUserActivity of org.freedesktop.ScreenSaver on the session
// bus when there is one; does nothing otherwise. Never blocks on the reply.
void DeclareUserActivity();
