/*
 * Connects URLs such as "stream:12.mp4" to a host's stream found by its number. Open parses the
 * number and looks the stream up, then either rewinds it or, for a TAVAESNetStream, opens the
 * stream's own URL as an inner connection and attaches it. Reads and writes go through the host
 * stream in both cases, while seeks go to the inner connection when there is one.
 */
#include "protocols/stream_protocol.h"

#include "medialib/av_api.h"
#include "protocols/av_aes_stream.h"
#include "protocols/av_async_stream.h"
#include "protocols/host_stream.h"

#include <charconv>
#include <string>

namespace {

class TStreamUrl : public TUrlHandler {
public:
  int Open(TUrlConnection& Connection, const std::string& Url, int, AVDictionary** Options) override {
    const std::optional<int64_t> number = StreamHandleFromURL(Url);
    if (!number)
      return AVERROR(EINVAL);
    FNumber = *number;
    FStream = THostObjects::Instance().Find<TStream>(FNumber);
    if (!FStream)
      return AVERROR(ENOENT);
    FNetStream = dynamic_cast<TAVAESNetStream*>(FStream.get());
    if (FNetStream) {
      const int rc = Connection.OpenInner(FInner, FNetStream->Url(), Options);
      if (rc < 0)
        return rc;
      if (!FNetStream->Attach(FInner.Get())) {
        // Close also runs after a failed open, and must not detach a connection that was never
        // attached.
        FNetStream = nullptr;
        return AVERROR(EBUSY);
      }
      return 0;
    }
    // The host may have left the stream at any position; the demultiplexer expects the start.
    FStream->Seek(0, TSeekOrigin::soBeginning);
    return 0;
  }

  int Read(uint8_t* Buffer, int Size) override {
    const int n = FStream->Read(Buffer, Size);
    // The library wants an explicit end-of-file code rather than a count of 0.
    return n == 0 ? AVERROR_EOF : n;
  }

  int Write(const uint8_t* Buffer, int Size) override { return FStream->Write(Buffer, Size); }

  int64_t Seek(int64_t Position, int Whence) override {
    if (FInner.Get())
      return SeekIOContext(FInner.Get(), Position, Whence);
    const bool async = dynamic_cast<TAVAsyncStream*>(FStream.get()) != nullptr;
    switch (Whence) {
    case SEEK_SET:
      // A stream still being written cannot move past what it received.
      if (async && FStream->Size() < Position)
        return -1;
      return FStream->Seek(Position, TSeekOrigin::soBeginning);
    case SEEK_CUR:
      return FStream->Seek(Position, TSeekOrigin::soCurrent);
    case SEEK_END:
      // The final size is not known while the stream is still being written, so seeking from the
      // end and asking for the size both fail.
      return async ? -1 : FStream->Seek(Position, TSeekOrigin::soEnd);
    case AVSEEK_SIZE:
      return async ? -1 : FStream->Size();
    default:
      return AVERROR(EINVAL);
    }
  }

  void Close() override {
    // Detached first, so the stream does not keep a pointer to a closed context.
    if (FNetStream)
      FNetStream->Detach(FInner.Get());
    FInner.Close();
  }

  int64_t FileHandle() const override { return FNumber; }

private:
  TInnerConnection FInner;           // the network connection of a TAVAESNetStream
  std::shared_ptr<TStream> FStream;  // the host's stream, kept alive while open
  TAVAESNetStream* FNetStream = nullptr; // FStream, when it is attached to FInner
  int64_t FNumber = 0;
};

} // namespace

const TUrlProtocol StreamProtocol = {"stream", "stream,http,https,tls,rtp,tcp,udp,crypto",
                                     [] { return std::unique_ptr<TUrlHandler>(new TStreamUrl); }};

std::optional<int64_t> StreamHandleFromURL(std::string_view Url) {
  std::string rest(Url);
  const size_t at = rest.find("stream:");
  if (at != std::string::npos)
    rest.erase(at, 7);
  const size_t slash = rest.rfind('/');
  const size_t dot = rest.rfind('.');
  // A dot before the last slash belongs to a directory, not an extension. "stream:12.mp4" has
  // become "12.mp4" by now and is cut to "12".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    rest.erase(dot);
  int64_t number = 0;
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(rest.data(), end, number);
  // Checking ptr against end refuses trailing characters such as "12x", and ec reports numbers
  // beyond 64 bits. A leading minus is accepted.
  if (rest.empty() || ec != std::errc() || ptr != end)
    return std::nullopt;
  return number;
}
