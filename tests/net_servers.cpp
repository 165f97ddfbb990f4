/*
 * Plain socket HTTP servers that play a seekable file, a stalled download and a radio with titles.
 * TLoopbackServer accepts connections, reads one request head on each connection's own thread and
 * passes it to the handler of the server that owns it, which answers through SendAll. Waits are
 * short polls with a check of Stopping() in between, so destruction or the deadline ends each
 * thread. The file is loaded before the listener starts, and handlers only read it; the counters
 * and flags they share with the test are atomic.
 */
#include "tests/net_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr auto kLifetime = std::chrono::seconds(30);
// Upper bound of one poll, and so roughly how late a waiting thread notices a stop.
constexpr int kPollMs = 50;

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  // Thrown while the owning server initialises FData, before its FServer member has started any
  // thread.
  if (!in)
    throw std::runtime_error("cannot read " + Path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string BaseName(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string UrlFor(int Port, const std::string& Path) {
  return "http://127.0.0.1:" + std::to_string(Port) + "/" + BaseName(Path);
}

} // namespace

// ---------------------------------------------------------------------------
// TLoopbackServer

TLoopbackServer::TLoopbackServer(THandler Handler)
    : FHandler(std::move(Handler)), FDeadline(std::chrono::steady_clock::now() + kLifetime) {
  FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0)
    throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The port stays zero, which makes bind pick a free one; getsockname then reads it back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(FSocket, 16) != 0) {
    ::close(FSocket);
    // The destructor does not run after a throwing constructor, so the socket is closed by hand
    // first.
    throw std::runtime_error("cannot listen on the loopback interface");
  }
  FPort = ntohs(addr.sin_port);
  // Started last, because the loop uses the socket and the deadline at once.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() {
  // Set before the join; otherwise the accept loop would run on until the deadline.
  FStop = true;
  FAcceptThread.join();
  // No connection thread is added once the accept loop has ended.
  for (std::thread& t : FConnections)
    t.join();
  ::close(FSocket);
}

bool TLoopbackServer::Stopping() const { return FStop || std::chrono::steady_clock::now() >= FDeadline; }

void TLoopbackServer::AcceptLoop() {
  while (!Stopping()) {
    pollfd p{FSocket, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0)
      continue;
    const int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    std::lock_guard guard(FLock);
    // Finished threads stay in the list until the destructor joins them.
    FConnections.emplace_back([this, client] { Serve(client); });
  }
}

void TLoopbackServer::Serve(int Client) {
  const std::string request = ReadRequest(Client);
  if (!request.empty())
    FHandler(Client, request);
  ::shutdown(Client, SHUT_RDWR);
  ::close(Client);
}

std::string TLoopbackServer::ReadRequest(int Client) const {
  std::string head;
  char buf[1024];
  // Ends at the blank line, on a stop, or once 65536 bytes have come without one; the last two
  // give an empty request, for which Serve skips the handler.
  while (!Stopping() && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{Client, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0)
      continue;
    const ssize_t n = ::recv(Client, buf, sizeof(buf), 0);
    if (n <= 0)
      return {};
    head.append(buf, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  // Keeps the line break of the last header and drops the blank line and anything received after
  // it.
  return end == std::string::npos ? std::string() : head.substr(0, end + 2);
}

bool TLoopbackServer::SendAll(int Client, const void* Data, size_t Size) const {
  const char* p = static_cast<const char*>(Data);
  while (Size > 0) {
    if (Stopping())
      return false;
    pollfd w{Client, POLLOUT, 0};
    const int ready = ::poll(&w, 1, kPollMs);
    if (ready == 0)
      continue;
    if (ready < 0 || (w.revents & (POLLERR | POLLHUP)))
      return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. MSG_DONTWAIT keeps a full buffer from blocking past a stop; a partial
    // send just advances p.
    const ssize_t n = ::send(Client, p, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        continue;
      return false;
    }
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

void TLoopbackServer::HoldOpen(int Client) const {
  char buf[1024];
  while (!Stopping()) {
    pollfd p{Client, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0)
      continue;
    // Bytes that arrive are discarded; zero means the peer closed.
    if (::recv(Client, buf, sizeof(buf), 0) <= 0)
      return;
  }
}

std::string RequestHeader(const std::string& Request, const std::string& Name) {
  const std::string lower = Lower(Request);
  // The leading line break ties the name to the start of a line, so "Range" does not match inside
  // "If-Range". Lowering keeps the length, so positions found in lower hold in Request, from which
  // the value is cut with its case intact.
  const std::string key = "\r\n" + Lower(Name) + ":";
  const size_t at = lower.find(key);
  if (at == std::string::npos)
    return {};
  size_t begin = at + key.size();
  const size_t end = Request.find("\r\n", begin);
  while (begin < end && (Request[begin] == ' ' || Request[begin] == '\t'))
    ++begin;
  std::string value = Request.substr(begin, end - begin);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.pop_back();
  return value;
}

// ---------------------------------------------------------------------------
// THttpFileServer

THttpFileServer::THttpFileServer(const std::string& Path)
    : FPath(Path), FData(ReadFile(Path)),
      FServer([this](int Client, const std::string& Request) { Handle(Client, Request); }) {}

std::string THttpFileServer::Url() const { return UrlFor(FServer.Port(), FPath); }

void THttpFileServer::Handle(int Client, const std::string& Request) {
  ++FRequests;
  const size_t size = FData.size();
  const std::string range = Lower(RequestHeader(Request, "Range"));
  size_t from = 0;
  bool partial = false;
  if (range.rfind("bytes=", 0) == 0) {
    ++FRangeRequests;
    partial = true;
    // Skips the six characters of "bytes=" and stops at the dash: "bytes=400-" gives 400. What
    // follows the number is not read; the answer runs to the end of the file.
    from = std::strtoull(range.c_str() + 6, nullptr, 10);
    // Also keeps the subtractions below from wrapping; with an empty file every range ends here.
    if (from >= size) {
      FServer.SendAll(Client, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                  std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
  // For 1000 bytes and a start of 400, the length is 600 and the range reads 400-999/1000.
  head += "Content-Length: " + std::to_string(size - from) + "\r\n";
  if (partial)
    head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
            std::to_string(size) + "\r\n";
  head += "\r\n";
  // A HEAD request gets the same headers without the body.
  if (FServer.SendAll(Client, head) && Lower(Request).rfind("head ", 0) != 0)
    FServer.SendAll(Client, FData.data() + from, size - from);
}

// ---------------------------------------------------------------------------
// TStallServer

TStallServer::TStallServer(const std::string& Path, size_t Bytes)
    : FPath(Path), FData(ReadFile(Path)), FBytes(std::min(Bytes, FData.size())),
      FServer([this](int Client, const std::string& Request) { Handle(Client, Request); }) {}

std::string TStallServer::Url() const { return UrlFor(FServer.Port(), FPath); }

void TStallServer::Handle(int Client, const std::string&) {
  ++FRequests;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(FData.size()) + "\r\n\r\n";
  // The head promises the full size, so a client given fewer bytes keeps waiting for the rest.
  if (FServer.SendAll(Client, head) && FServer.SendAll(Client, FData.data(), FBytes))
    FServer.HoldOpen(Client);
}

// ---------------------------------------------------------------------------
// TIcyServer

TIcyServer::TIcyServer(const std::string& Path, int MetaInt, const std::string& Title,
                       const std::string& LaterTitle)
    : FPath(Path), FData(ReadFile(Path)), FMetaInt(std::max(MetaInt, 1)), FTitle(Title), FLaterTitle(LaterTitle),
      FServer([this](int Client, const std::string& Request) { Handle(Client, Request); }) {}

std::string TIcyServer::Url() const { return UrlFor(FServer.Port(), FPath); }

void TIcyServer::Handle(int Client, const std::string& Request) {
  const bool metadata = RequestHeader(Request, "Icy-MetaData") == "1";
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Quillon Test Radio\r\n"
                     "icy-genre: Test\r\n";
  if (metadata) {
    ++FMetadataRequests;
    head += "icy-metaint: " + std::to_string(FMetaInt) + "\r\n";
  }
  head += "\r\n";
  if (!FServer.SendAll(Client, head))
    return;
  if (!metadata) {
    FServer.SendAll(Client, FData);
    return;
  }
  // A block: one length byte (size / 16), then the text padded with zero
  // bytes to a multiple of 16.
  const auto block = [](const std::string& Title) {
    // The title "Hi" makes 17 characters, padded to 32, so the length byte is 2 and the block
    // takes 33 bytes.
    std::string text = "StreamTitle='" + Title + "';";
    text.resize((text.size() + 15) / 16 * 16, '\0');
    return std::string(1, static_cast<char>(text.size() / 16)) + text;
  };
  const std::string first = block(FTitle);
  const std::string later = FLaterTitle.empty() ? first : block(FLaterTitle);
  const size_t meta = static_cast<size_t>(FMetaInt);
  // Rounded down to a multiple of meta so that the loop meets it exactly: 10000 bytes with meta
  // 1024 give 4096. Without a later title it equals the file size, which the loop never reaches,
  // so nothing pauses.
  const size_t half = FLaterTitle.empty() ? FData.size() : FData.size() / 2 / meta * meta;
  for (size_t at = 0; at < FData.size(); at += meta) {
    if (at == half)
      while (!FReleased && !FServer.Stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t n = std::min(meta, FData.size() - at);
    if (!FServer.SendAll(Client, FData.data() + at, n))
      return;
    // A block follows only a full interval, as the client counts meta bytes before expecting one;
    // a shorter last piece gets none.
    if (n == meta && !FServer.SendAll(Client, at < half ? first : later))
      return;
  }
}
