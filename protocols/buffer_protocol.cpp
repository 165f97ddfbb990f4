#include "protocols/buffer_protocol.h"

#include "medialib/av_api.h"

#include <cstring>

namespace {

class TBufferUrl : public TUrlHandler {
public:
  int Open(TUrlConnection& Connection, const std::string& Url, int, AVDictionary** Options) override {
    Connection.SetMaxPacketSize(65536);
    return Connection.OpenInner(FInner, Url.substr(std::min(Url.size(), std::strlen(BufferProtocol.Name) + 1)),
                                Options);
  }

  // An inner error is passed on as it is, so that the reason reaches the
  // user; bytes gathered before it are dropped with it.
  int Read(uint8_t* Buffer, int Size) override {
    if (Size <= 0)
      return AVERROR(EINVAL);
    int remaining = Size;
    while (remaining > 0) {
      const int r = AV.avio_read(FInner.Get(), Buffer + (Size - remaining), remaining);
      if (r == 0 || r == AVERROR_EOF)
        return Size - remaining;
      if (r < 0)
        return r;
      remaining -= r;
    }
    return Size;
  }

  int64_t Seek(int64_t Position, int Whence) override { return SeekIOContext(FInner.Get(), Position, Whence); }

  void Close() override { FInner.Close(); }

private:
  TInnerConnection FInner;
};

} // namespace

const TUrlProtocol BufferProtocol = {"buffer", nullptr, [] { return std::unique_ptr<TUrlHandler>(new TBufferUrl); }};
