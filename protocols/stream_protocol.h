// The "stream:" scheme: "stream:" followed by the decimal number of a host
// stream (THostObjects), optionally followed by a file extension that tells
// the demultiplexer the format ("stream:12.mp4"). Reads, writes and seeks go
// to that stream; a TAVAESNetStream is given its network connection here.
#pragma once

#include "protocols/url_connection.h"

#include <cstdint>
#include <optional>
#include <string_view>

extern const TUrlProtocol StreamProtocol;

// The number a "stream:" URL carries: the first "stream:" is removed, then a
// final extension (from the last '.' after the last '/'), and the rest must
// be a decimal number that fits 64 bits. Nothing when it is not.
std::optional<int64_t> StreamHandleFromURL(std::string_view Url);
