#include "protocols/av_async_stream.h"

#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/error.h>
}

int TAVAsyncStream::Read(void* Buffer, int Count) {
  // The lock is held through the wait too: a writer waits for the reader's
  // answer rather than slipping bytes in behind an EAGAIN.
  std::lock_guard guard(FMutex);
  if (FEOF)
    return AVERROR_EOF;
  if (TMemoryStream::Seek(0, TSeekOrigin::soCurrent) != TMemoryStream::Size()) {
    // Only a run of empty reads means the writer has stopped: pauses of a
    // writer that keeps coming back never add up to an end.
    FRetryCount = 0;
    return TMemoryStream::Read(Buffer, Count);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(FWaitTimeout));
  if (FRetryCount > 10 && FRetry) {
    FRetryCount = 0;
    return AVERROR_EOF;
  }
  ++FRetryCount;
  return AVERROR(EAGAIN);
}

int TAVAsyncStream::Write(const void* Buffer, int Count) {
  std::lock_guard guard(FMutex);
  const int64_t position = TMemoryStream::Seek(0, TSeekOrigin::soCurrent);
  TMemoryStream::Seek(0, TSeekOrigin::soEnd);
  const int written = TMemoryStream::Write(Buffer, Count);
  TMemoryStream::Seek(position, TSeekOrigin::soBeginning);
  return written;
}

int64_t TAVAsyncStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  std::lock_guard guard(FMutex);
  return TMemoryStream::Seek(Offset, Origin);
}

int64_t TAVAsyncStream::Size() {
  std::lock_guard guard(FMutex);
  return TMemoryStream::Size();
}

void TAVAsyncStream::SetEndOfStream(bool Value) {
  std::lock_guard guard(FMutex);
  FEOF = Value;
}

void TAVAsyncStream::SetRetry(bool Value) {
  std::lock_guard guard(FMutex);
  FRetry = Value;
}

void TAVAsyncStream::SetWaitTimeout(int Ms) {
  std::lock_guard guard(FMutex);
  FWaitTimeout = Ms;
}
