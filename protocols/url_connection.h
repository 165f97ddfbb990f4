// The system's own URL schemes ("stream:", "buffer:", "download:") and the
// connections they open.
//
// A scheme is a TUrlProtocol record: its name, its default protocol
// whitelist and a maker of TUrlHandler, the per-URL state with the open,
// read, write, seek and close operations. TUrlConnection runs a handler the
// way the library runs its own protocols: it applies the protocol
// whitelists, retries reads that answer AVERROR(EAGAIN), and ends every wait
// when the interrupt callback fires or "rw_timeout" passes. The player reads
// a connection through an AVIOContext (NewUrlIOContext). A handler opens its
// inner URL with OpenInner: through the system's schemes when the URL names
// one (so that schemes nest), through the library's avio_open2 otherwise;
// either way with the same interrupt callback, whitelists and timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavformat/avio.h>
}

struct AVDictionary;
class TUrlConnection;

// One open URL of a scheme. No exception may leave the operations towards
// the library: TUrlConnection turns any that does into an error code.
class TUrlHandler {
public:
  virtual ~TUrlHandler() = default;
  // 0, or a negative library error code.
  virtual int Open(TUrlConnection& Connection, const std::string& Url, int Flags, AVDictionary** Options) = 0;
  // Bytes read (0 means the end), or a negative library error code.
  virtual int Read(uint8_t* Buffer, int Size) = 0;
  virtual int Write(const uint8_t* Buffer, int Size);
  // SEEK_SET, SEEK_CUR, SEEK_END or AVSEEK_SIZE.
  virtual int64_t Seek(int64_t Position, int Whence) = 0;
  virtual void Close() {}
  virtual int64_t FileHandle() const;
};

struct TUrlProtocol {
  const char* Name;
  const char* DefaultWhitelist; // applies when no whitelist was given; null for none
  std::unique_ptr<TUrlHandler> (*Create)();
};

// Adds a scheme to those a URL is looked up in (one of the same name is
// replaced). The record must live as long as the process.
void AddUrlProtocol(const TUrlProtocol& Protocol);
// The scheme of a system URL by name, or null.
const TUrlProtocol* FindUrlProtocol(std::string_view Name);

// The inner connection of a wrapping scheme: an I/O context of the library
// or of one of the system's schemes, closed with it.
class TInnerConnection {
public:
  TInnerConnection() = default;
  ~TInnerConnection() { Close(); }
  TInnerConnection(const TInnerConnection&) = delete;
  TInnerConnection& operator=(const TInnerConnection&) = delete;

  AVIOContext* Get() const { return FPb; }
  void Close();

private:
  friend class TUrlConnection;
  AVIOContext* FPb = nullptr;
  bool FOurs = false; // made by NewUrlIOContext rather than avio_open2
};

// Seeks an I/O context: SEEK_SET, SEEK_CUR, SEEK_END and AVSEEK_SIZE.
int64_t SeekIOContext(AVIOContext* Pb, int64_t Position, int Whence);

class TUrlConnection {
public:
  // Opens Url, whose scheme must be one of the system's. Options may carry
  // "protocol_whitelist", "protocol_blacklist" (left in place for the
  // caller's format context) and "rw_timeout" in microseconds (taken out);
  // an inner URL takes out the options it uses. Parent: the connection whose
  // inner URL this is, whose whitelists and timeout carry over.
  static int Open(std::unique_ptr<TUrlConnection>& Out, const std::string& Url, int Flags,
                  const AVIOInterruptCB* Interrupt, AVDictionary** Options, const TUrlConnection* Parent = nullptr);
  ~TUrlConnection();
  TUrlConnection(const TUrlConnection&) = delete;
  TUrlConnection& operator=(const TUrlConnection&) = delete;

  // At least one byte, AVERROR_EOF at the end, or an error code; waits
  // through AVERROR(EAGAIN) answers until the interrupt callback fires
  // (AVERROR_EXIT) or rw_timeout passes (AVERROR(EIO)).
  int Read(uint8_t* Buffer, int Size);
  int Write(const uint8_t* Buffer, int Size);
  int64_t Seek(int64_t Position, int Whence);
  int64_t FileHandle() const;

  // For the handlers.
  int OpenInner(TInnerConnection& Inner, const std::string& Url, AVDictionary** Options) const;
  void SetMaxPacketSize(int Size) { FMaxPacketSize = Size; }
  int MaxPacketSize() const { return FMaxPacketSize; }
  bool Interrupted() const;

private:
  TUrlConnection() = default;

  std::unique_ptr<TUrlHandler> FHandler;
  AVIOInterruptCB FInterrupt{};
  int FFlags = 0;
  int64_t FRwTimeout = 0; // microseconds; 0: none
  std::optional<std::string> FWhitelist;
  std::optional<std::string> FBlacklist;
  int FMaxPacketSize = 0;
};

// An I/O context that reads and seeks through Connection, which it owns from
// then on; null when out of memory. Freed with FreeUrlIOContext.
AVIOContext* NewUrlIOContext(std::unique_ptr<TUrlConnection> Connection);
void FreeUrlIOContext(AVIOContext* Pb);
