// An in-memory stream that a host thread fills while the player reads it.
//
// A reader that finds no unread byte waits FWaitTimeout ms and answers
// AVERROR(EAGAIN), so that the "stream:" scheme retries instead of seeing the
// end; with FRetry set, the twelfth empty read in a row answers AVERROR_EOF
// (about 1.2 s without a byte from the writer). Once the
// writer announced the end, reads answer AVERROR_EOF. Writes append at the
// end and leave the reader's position alone.
#pragma once

#include "protocols/host_stream.h"

#include <mutex>

class TAVAsyncStream : public TMemoryStream {
public:
  TAVAsyncStream() = default;

  int Read(void* Buffer, int Count) override;
  int Write(const void* Buffer, int Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

  void SetEndOfStream(bool Value);
  void SetRetry(bool Value);
  void SetWaitTimeout(int Ms);

private:
  std::mutex FMutex;     // guards every read, write, seek and the fields below
  bool FEOF = false;     // the writer announced the end
  int FWaitTimeout = 100; // wait of an empty read, in ms
  int FRetryCount = 0;   // empty reads in a row since the last byte read or end-of-stream answer
  bool FRetry = true;    // empty reads eventually answer end of stream
};
