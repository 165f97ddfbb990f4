/*
 * Implements seekable byte streams over a growing vector and over a C library file. Both keep a
 * single position that reads and writes share and move, so mixed use needs a Seek in between.
 * Neither class locks, so callers on several threads must take turns.
 */
#include "protocols/host_stream.h"

#include "medialib/av_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

extern "C" {
#include <libavutil/error.h>
}

// Moves the shared position for a moment, so no other thread may read or write meanwhile.
int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

int TMemoryStream::Read(void* Buffer, int Count) {
  const int64_t size = static_cast<int64_t>(FData.size());
  if (Count <= 0 || FPosition >= size)
    return 0;
  const int n = static_cast<int>(std::min<int64_t>(Count, size - FPosition));
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int TMemoryStream::Write(const void* Buffer, int Count) {
  if (Count <= 0)
    return 0;
  // The position may lie past the end: with 3 bytes held and position 5, writing 2 bytes resizes
  // to 7 and leaves bytes 3 and 4 zero.
  const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(Count);
  if (end > FData.size())
    FData.resize(end);
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = static_cast<int64_t>(end);
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? FPosition
                                                          : static_cast<int64_t>(FData.size());
  // Tests for overflow before adding; a refused seek leaves the position as it was.
  if ((Offset > 0 && base > INT64_MAX - Offset) || base + Offset < 0)
    return -1;
  FPosition = base + Offset;
  return FPosition;
}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FBuffer(65536) {
  // fmCreate has to be tested first, since its low two bits are 0 and would read as fmOpenRead.
  const char* how = Mode == fmCreate ? "w+b" : (Mode & 3) == fmOpenRead ? "rb" : "r+b";
  FFile = std::fopen(FileName.c_str(), how);
  if (!FFile)
    throw EAVError(FormatMessage("Cannot open file \"%s\". %s", FileName, std::strerror(errno)));
  std::setvbuf(FFile, FBuffer.data(), _IOFBF, FBuffer.size());
}

// The body runs before the members are destroyed, so FBuffer still exists while fclose writes out
// the last bytes.
TFileStream::~TFileStream() { std::fclose(FFile); }

int TFileStream::Read(void* Buffer, int Count) {
  if (Count <= 0)
    return 0;
  const size_t n = std::fread(Buffer, 1, static_cast<size_t>(Count), FFile);
  if (n == 0 && std::ferror(FFile)) {
    // Clears the sticky error flag, so that a later failure is judged afresh.
    std::clearerr(FFile);
    return AVERROR(EIO);
  }
  return static_cast<int>(n);
}

int TFileStream::Write(const void* Buffer, int Count) {
  if (Count <= 0)
    return 0;
  return static_cast<int>(std::fwrite(Buffer, 1, static_cast<size_t>(Count), FFile));
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  // A pure position query skips fseeko, which could throw away the read buffer.
  if (!(Origin == TSeekOrigin::soCurrent && Offset == 0) && fseeko(FFile, Offset, whence) != 0)
    return -1;
  return ftello(FFile);
}

int64_t TFileStream::Size() {
  // fstat sees only what has reached the file, so buffered writes go out first.
  std::fflush(FFile);
  struct stat st {};
  return fstat(fileno(FFile), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
