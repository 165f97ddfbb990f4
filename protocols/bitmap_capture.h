// The "bmpcap" and "bmpcap2" inputs: pictures of host bitmaps (see
// TBitmapSource and TBitmapRequestSource), 32-bit RGBA, one per read,
// stamped with the wall clock, at the "framerate" option (NTSC by default).
#pragma once

#include "medialib/av_api.h"

const AVInputFormat& BitmapInputFormat();
const AVInputFormat& BitmapRequestInputFormat();
