// The "gdi" input: pictures of the X screen, 32-bit RGBA, one per read,
// stamped with the wall clock, at the "framerate" option (PAL by default).
// The file name 0 captures the whole screen; another number designates a
// TCaptureRegion, whose offsets are read again for every picture. The option
// "use_shm" (on by default) takes the pictures through MIT-SHM when the
// server offers it.
#pragma once

#include "medialib/av_api.h"

const AVInputFormat& ScreenInputFormat();
