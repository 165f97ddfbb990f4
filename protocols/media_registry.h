// The player's own URL schemes, input formats and output formats.
//
// FFmpeg 5.1 offers no public way to add protocols or formats to its lists,
// so the player keeps its own registry. It holds tables only: what fills them
// is RegisterSystemEntries (protocols/system_entries.h) and the host. The player's opener asks it first and
// falls back to the library's own protocols and formats; the entries are
// built on public custom I/O (avio_alloc_context) and on format contexts put
// together through public calls.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVIOInterruptCB;

// A URL scheme ("stream:", "buffer:", ...): opens an I/O context for a URL
// (a negative library error code on failure) and frees it again after the
// input that read it was closed. Every wait of the context ends when the
// interrupt callback (of the format context that reads it) fires.
struct TCustomProtocol {
  std::string Name;
  std::function<int(const std::string& url, int flags, const AVIOInterruptCB* interrupt, AVDictionary** options,
                    AVIOContext** pb)>
      Open;
  std::function<void(AVIOContext* pb)> Close;
};

// An input format chosen by name ("air", "gdi", ...): opens a whole input.
struct TCustomInputFormat {
  std::string Name;
  std::function<int(AVFormatContext** ic, const std::string& url, AVDictionary** options)> Open;
};

// An output format chosen by name ("live").
struct TCustomOutputFormat {
  std::string Name;
  std::function<int(AVFormatContext** oc, const std::string& url)> Create;
};

class TMediaRegistry {
public:
  static TMediaRegistry& Instance();

  void RegisterProtocol(TCustomProtocol protocol);
  void RegisterInputFormat(TCustomInputFormat format);
  void RegisterOutputFormat(TCustomOutputFormat format);

  // Copies of the entries, or nothing when no entry has that name. The
  // scheme of a URL is the part before the first ':'.
  bool FindProtocol(const std::string& name, TCustomProtocol& out) const;
  bool FindProtocolForUrl(const std::string& url, TCustomProtocol& out) const;
  bool FindInputFormat(const std::string& name, TCustomInputFormat& out) const;
  bool FindOutputFormat(const std::string& name, TCustomOutputFormat& out) const;

  // Names in registration order.
  std::vector<std::string> ProtocolNames() const;
  std::vector<std::string> InputFormatNames() const;
  std::vector<std::string> OutputFormatNames() const;

  void Clear();

private:
  mutable std::mutex FLock;
  std::vector<TCustomProtocol> FProtocols;
  std::vector<TCustomInputFormat> FInputFormats;
  std::vector<TCustomOutputFormat> FOutputFormats;
};
