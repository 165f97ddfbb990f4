/*
 * Opens URLs through registered scheme handlers and presents them to the media library as I/O
 * contexts. TUrlConnection::Open finds the handler by scheme, settles timeout and protocol lists,
 * and lets the handler open itself. NewUrlIOContext then wraps the connection and takes it over
 * until FreeUrlIOContext deletes it. A handler that needs another URL calls OpenInner, which
 * passes on the lists, timeout and interrupt callback whether the scheme is registered here or
 * left to the library. Exceptions are turned into error codes by Guarded before they can reach C
 * code.
 */
#include "protocols/url_connection.h"

#include "medialib/av_api.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

std::mutex GProtocolsLock;
// The table holds pointers, not copies, so a registered protocol has to stay alive.
std::vector<const TUrlProtocol*> GProtocols; // under GProtocolsLock

// The buffer of an I/O context when the scheme asks for no packet size.
constexpr int DefaultBufferSize = 32768;

std::string_view SchemeOf(std::string_view Url) {
  const size_t colon = Url.find(':');
  // "stream:12.mp4" gives "stream". Without a colon the result is empty.
  return colon == std::string_view::npos ? std::string_view() : Url.substr(0, colon);
}

// Whether Name is one of the comma-separated names of List.
bool InList(std::string_view Name, std::string_view List) {
  while (!List.empty()) {
    const size_t comma = List.find(',');
    // Whole names are compared, so "http" does not match "https". For the last name comma is npos,
    // and substr then takes all that remains.
    if (List.substr(0, comma) == Name)
      return true;
    if (comma == std::string_view::npos)
      break;
    List.remove_prefix(comma + 1);
  }
  return false;
}

// Returns a copy, since the entry's own text goes away when the option is removed. An absent
// option stays distinct from one with an empty value.
std::optional<std::string> DictValue(AVDictionary* const* Options, const char* Key) {
  const AVDictionaryEntry* e = Options ? AV.av_dict_get(*Options, Key, nullptr, AV_DICT_MATCH_CASE) : nullptr;
  if (!e)
    return std::nullopt;
  return std::string(e->value);
}

// A library error code for an exception that reached the library boundary.
template <typename F>
auto Guarded(F&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  } catch (...) {
    return AVERROR_EXTERNAL;
  }
}

int ReadPacket(void* Opaque, uint8_t* Buffer, int Size) {
  // Opaque is the connection that NewUrlIOContext gave to avio_alloc_context.
  return static_cast<TUrlConnection*>(Opaque)->Read(Buffer, Size);
}

int64_t SeekPacket(void* Opaque, int64_t Offset, int Whence) {
  return static_cast<TUrlConnection*>(Opaque)->Seek(Offset, Whence);
}

} // namespace

int TUrlHandler::Write(const uint8_t*, int) { return AVERROR(ENOSYS); }
int64_t TUrlHandler::FileHandle() const { return AVERROR(ENOSYS); }

void AddUrlProtocol(const TUrlProtocol& Protocol) {
  std::lock_guard guard(GProtocolsLock);
  for (const TUrlProtocol*& p : GProtocols)
    if (std::string_view(p->Name) == Protocol.Name) {
      // A second registration under the same name replaces the first in its place, so repeated
      // set-ups do not make the table grow.
      p = &Protocol;
      return;
    }
  GProtocols.push_back(&Protocol);
}

const TUrlProtocol* FindUrlProtocol(std::string_view Name) {
  std::lock_guard guard(GProtocolsLock);
  for (const TUrlProtocol* p : GProtocols)
    if (Name == p->Name)
      return p;
  return nullptr;
}

void TInnerConnection::Close() {
  if (!FPb)
    return;
  // The two kinds of context must not be mixed up: avio_closep would take our TUrlConnection in
  // opaque for a URL context of the library.
  if (FOurs)
    FreeUrlIOContext(FPb);
  else
    AV.avio_closep(&FPb);
  FPb = nullptr;
  FOurs = false;
}

int64_t SeekIOContext(AVIOContext* Pb, int64_t Position, int Whence) {
  if (!Pb)
    return AVERROR(EINVAL);
  // AVSEEK_FORCE is a flag that may be combined with any of the modes, so it is masked off before
  // comparing.
  switch (Whence & ~AVSEEK_FORCE) {
  case AVSEEK_SIZE:
    return AV.avio_size(Pb);
  case SEEK_END: {
    const int64_t size = AV.avio_size(Pb);
    if (size < 0)
      return size;
    // avio_seek does not accept SEEK_END, so the target is computed: size 1000 and Position -100
    // seek to 900.
    return AV.avio_seek(Pb, size + Position, SEEK_SET);
  }
  default:
    return AV.avio_seek(Pb, Position, Whence);
  }
}

int TUrlConnection::Open(std::unique_ptr<TUrlConnection>& Out, const std::string& Url, int Flags,
                         const AVIOInterruptCB* Interrupt, AVDictionary** Options, const TUrlConnection* Parent) {
  Out.reset();
  return Guarded([&]() -> int {
    const TUrlProtocol* protocol = FindUrlProtocol(SchemeOf(Url));
    if (!protocol)
      return AVERROR_PROTOCOL_NOT_FOUND;
    std::unique_ptr<TUrlConnection> c(new TUrlConnection);
    if (Interrupt)
      c->FInterrupt = *Interrupt;
    c->FFlags = Flags;
    if (Parent) {
      // The parent's settings are only a starting point; values in Options replace them below.
      c->FRwTimeout = Parent->FRwTimeout;
      c->FWhitelist = Parent->FWhitelist;
      c->FBlacklist = Parent->FBlacklist;
    }
    if (auto timeout = DictValue(Options, "rw_timeout")) {
      c->FRwTimeout = std::strtoll(timeout->c_str(), nullptr, 10);
      // The timeout is used up here and removed, whereas the two protocol lists stay in Options.
      AV.av_dict_set(Options, "rw_timeout", nullptr, AV_DICT_MATCH_CASE);
    }
    if (auto list = DictValue(Options, "protocol_whitelist"))
      c->FWhitelist = list;
    if (auto list = DictValue(Options, "protocol_blacklist"))
      c->FBlacklist = list;
    // The protocol's default list applies only when neither the parent nor the options named one.
    // With no list at all, every protocol is allowed.
    if (!c->FWhitelist && protocol->DefaultWhitelist)
      c->FWhitelist = protocol->DefaultWhitelist;
    if (c->FWhitelist && !InList(protocol->Name, *c->FWhitelist)) {
      AV.av_log(nullptr, AV_LOG_ERROR, "Protocol '%s' not on whitelist '%s'!\n", protocol->Name, c->FWhitelist->c_str());
      return AVERROR(EINVAL);
    }
    // Tested after the whitelist, so a name on both lists is refused.
    if (c->FBlacklist && InList(protocol->Name, *c->FBlacklist)) {
      AV.av_log(nullptr, AV_LOG_ERROR, "Protocol '%s' blacklisted '%s'!\n", protocol->Name, c->FBlacklist->c_str());
      return AVERROR(EINVAL);
    }
    // Stored before it is opened, so when Open fails the destructor still calls the handler's
    // Close. Handlers must therefore cope with closing after a partial open.
    c->FHandler = protocol->Create();
    const int rc = c->FHandler->Open(*c, Url, Flags, Options);
    if (rc < 0)
      return rc;
    Out = std::move(c);
    return 0;
  });
}

TUrlConnection::~TUrlConnection() {
  // An exception leaving a destructor would end the process, so whatever Close throws is swallowed
  // here.
  if (FHandler)
    Guarded([&] {
      FHandler->Close();
      return 0;
    });
}

bool TUrlConnection::Interrupted() const {
  return FInterrupt.callback && FInterrupt.callback(FInterrupt.opaque);
}

// As the library reads its own protocols: EAGAIN answers are retried, five
// at once and then every millisecond, until the interrupt callback or
// rw_timeout ends the wait.
int TUrlConnection::Read(uint8_t* Buffer, int Size) {
  return Guarded([&]() -> int {
    int fastRetries = 5;
    int64_t waitSince = 0;
    for (;;) {
      if (Interrupted())
        return AVERROR_EXIT;
      const int rc = FHandler->Read(Buffer, Size);
      // An interrupted call is repeated without using up a fast retry; the interrupt callback is
      // still asked on every turn.
      if (rc == AVERROR(EINTR))
        continue;
      if (rc != AVERROR(EAGAIN))
        return rc == 0 ? AVERROR_EOF : rc;
      if (FFlags & AVIO_FLAG_NONBLOCK)
        return rc;
      if (fastRetries > 0) {
        --fastRetries;
        continue;
      }
      if (FRwTimeout > 0) {
        const int64_t now = AV.av_gettime_relative();
        // The clock starts after the fast retries and anew for each Read. It counts microseconds,
        // so an rw_timeout of 2000000 gives up after two seconds without an answer.
        if (!waitSince)
          waitSince = now;
        else if (now > waitSince + FRwTimeout)
          return AVERROR(EIO);
      }
      AV.av_usleep(1000);
    }
  });
}

int TUrlConnection::Write(const uint8_t* Buffer, int Size) {
  if (!(FFlags & AVIO_FLAG_WRITE))
    return AVERROR(EIO);
  return Guarded([&] { return FHandler->Write(Buffer, Size); });
}

int64_t TUrlConnection::Seek(int64_t Position, int Whence) {
  // Handlers get the bare mode, so they can switch on it without knowing about AVSEEK_FORCE.
  return Guarded([&]() -> int64_t { return FHandler->Seek(Position, Whence & ~AVSEEK_FORCE); });
}

int64_t TUrlConnection::FileHandle() const {
  return Guarded([&] { return FHandler->FileHandle(); });
}

int TUrlConnection::OpenInner(TInnerConnection& Inner, const std::string& Url, AVDictionary** Options) const {
  // A connection left from an earlier call is ended first, as its pointer would otherwise be
  // overwritten.
  Inner.Close();
  if (FindUrlProtocol(SchemeOf(Url))) {
    std::unique_ptr<TUrlConnection> c;
    const int rc = Open(c, Url, FFlags, &FInterrupt, Options, this);
    if (rc < 0)
      return rc;
    // The context takes over the connection; if it cannot be made, the connection is destroyed and
    // FPb stays null, which Close accepts.
    Inner.FPb = NewUrlIOContext(std::move(c));
    Inner.FOurs = true;
    return Inner.FPb ? 0 : AVERROR(ENOMEM);
  }
  // The library's URL gets this connection's whitelists and timeout on a
  // copy of the options; what it used up is then taken out of the caller's.
  AVDictionary* own = nullptr;
  if (Options)
    AV.av_dict_copy(&own, *Options, 0);
  if (FWhitelist)
    AV.av_dict_set(&own, "protocol_whitelist", FWhitelist->c_str(), 0);
  if (FBlacklist)
    AV.av_dict_set(&own, "protocol_blacklist", FBlacklist->c_str(), 0);
  if (FRwTimeout > 0)
    AV.av_dict_set_int(&own, "rw_timeout", FRwTimeout, 0);
  // avio_open2 removes the options it recognises from own, so what is left there was not used.
  const int rc = AV.avio_open2(&Inner.FPb, Url.c_str(), FFlags, &FInterrupt, &own);
  if (Options) {
    // Keys are gathered first and removed afterwards, because changing the dictionary would
    // invalidate the entry the walk continues from.
    std::vector<std::string> used;
    const AVDictionaryEntry* e = nullptr;
    while ((e = AV.av_dict_get(*Options, "", e, AV_DICT_IGNORE_SUFFIX))) {
      const std::string key = e->key;
      // A key still in Options but gone from own was used by the library. The two lists are exempt
      // and stay with the caller.
      if (key != "protocol_whitelist" && key != "protocol_blacklist" &&
          !AV.av_dict_get(own, key.c_str(), nullptr, AV_DICT_MATCH_CASE))
        used.push_back(key);
    }
    for (const std::string& key : used)
      AV.av_dict_set(Options, key.c_str(), nullptr, AV_DICT_MATCH_CASE);
  }
  AV.av_dict_free(&own);
  Inner.FOurs = false;
  return rc;
}

AVIOContext* NewUrlIOContext(std::unique_ptr<TUrlConnection> Connection) {
  const int size = Connection->MaxPacketSize() > 0 ? Connection->MaxPacketSize() : DefaultBufferSize;
  auto* buffer = static_cast<unsigned char*>(AV.av_malloc(size));
  if (!buffer)
    return nullptr;
  // The zero write flag and the null write callback make this a read-only context.
  AVIOContext* pb = AV.avio_alloc_context(buffer, size, 0, Connection.get(), ReadPacket, nullptr, SeekPacket);
  if (!pb) {
    AV.av_free(buffer);
    return nullptr;
  }
  pb->max_packet_size = Connection->MaxPacketSize();
  // Ownership is given up only once the context exists; the earlier returns let the unique_ptr
  // close the connection.
  Connection.release();
  return pb;
}

void FreeUrlIOContext(AVIOContext* Pb) {
  if (!Pb)
    return;
  // Deleting the connection also closes its handler. The buffer needs its own release below, as
  // avio_context_free frees only the context.
  delete static_cast<TUrlConnection*>(Pb->opaque);
  // The library may have replaced the buffer it was given.
  AV.av_freep(&Pb->buffer);
  AV.avio_context_free(&Pb);
}
