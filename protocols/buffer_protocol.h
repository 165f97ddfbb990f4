// The "buffer:" scheme: "buffer:" followed by an inner URL. Reads are filled
// completely (fewer bytes only at the end of the inner resource) and the
// player reads it in 64 KiB packets.
#pragma once

#include "protocols/url_connection.h"

extern const TUrlProtocol BufferProtocol;
