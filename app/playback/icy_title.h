// The title a radio stream sends in its in-stream metadata:
// StreamTitle='Artist - Song';StreamUrl='...';
#pragma once

#include <QString>

// The StreamTitle value of a metadata block, control characters removed and
// blanks trimmed; empty when the block holds none. A title may itself hold
// "'": the value ends at the first "';" (or at a closing "'" that ends the
// block).
QString IcyStreamTitle(const QString& Metadata);
