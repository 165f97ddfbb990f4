// Small HTTP servers on the loopback interface, for the tests that open
// network inputs.
//
// Each server binds 127.0.0.1 on a port the system picks, accepts
// connections on its own thread and serves every connection on a thread of
// its own; all of them are joined by the destructor. A server stops by itself
// 30 seconds after it was created, so a test that forgets it cannot keep the
// run alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The listening socket, the accept loop and the connection threads.
class TLoopbackServer {
public:
  using THandler = std::function<void(int Client, const std::string& Request)>;

  // Handler is called on a connection thread with the connected socket and
  // the request head (request line and headers); the socket is closed after
  // it returns.
  explicit TLoopbackServer(THandler Handler);
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return FPort; }
  // True once the server is being destroyed or its lifetime is over.
  bool Stopping() const;
  // Writes all of Data, waiting while the peer does not read; false when the
  // peer went away or the server stops.
  bool SendAll(int Client, const void* Data, size_t Size) const;
  bool SendAll(int Client, const std::string& Text) const { return SendAll(Client, Text.data(), Text.size()); }
  // Waits until the peer closes the connection or the server stops.
  void HoldOpen(int Client) const;

private:
  void AcceptLoop();
  void Serve(int Client);
  // Reads the request head; empty when none arrived.
  std::string ReadRequest(int Client) const;

  THandler FHandler;
  int FSocket = -1;
  int FPort = 0;
  std::chrono::steady_clock::time_point FDeadline;
  std::atomic<bool> FStop{false};
  std::mutex FLock; // guards FConnections
  std::vector<std::thread> FConnections;
  std::thread FAcceptThread;
};

// The value of a request header (case-insensitive name), "" when absent.
std::string RequestHeader(const std::string& Request, const std::string& Name);

// Serves one file over HTTP/1.1 with its Content-Length and answers a
// "Range: bytes=N-" request with 206 and the rest of the file, so the
// libraries can seek in it.
class THttpFileServer {
public:
  explicit THttpFileServer(const std::string& Path);
  // http://127.0.0.1:PORT/<file name>
  std::string Url() const;
  // Number of requests that carried a Range header.
  int RangeRequests() const { return FRangeRequests.load(); }
  int Requests() const { return FRequests.load(); }

private:
  void Handle(int Client, const std::string& Request);
  std::string FPath;
  std::string FData;
  std::atomic<int> FRangeRequests{0};
  std::atomic<int> FRequests{0};
  TLoopbackServer FServer; // last: its threads stop before the rest goes
};

// Sends the HTTP head (announcing the whole file) and the first Bytes bytes
// of the file, then keeps every connection open without sending anything
// more until it is destroyed.
class TStallServer {
public:
  TStallServer(const std::string& Path, size_t Bytes);
  std::string Url() const;
  int Requests() const { return FRequests.load(); }

private:
  void Handle(int Client, const std::string& Request);
  std::string FPath;
  std::string FData;
  size_t FBytes;
  std::atomic<int> FRequests{0};
  TLoopbackServer FServer;
};

// A Shoutcast-style radio: to a request with "Icy-MetaData: 1" it answers
// with icy-* headers and the MP3 bytes with a metadata block
// (StreamTitle='<Title>';) after every MetaInt bytes of audio. Without that
// request header it sends the plain audio. The file is sent once, then the
// connection is closed. With a LaterTitle, metadata requests get the first
// half of the file, then nothing until Release, then the rest with blocks
// of the later title.
class TIcyServer {
public:
  TIcyServer(const std::string& Path, int MetaInt, const std::string& Title, const std::string& LaterTitle = "");
  std::string Url() const;
  // Number of requests that asked for metadata.
  int MetadataRequests() const { return FMetadataRequests.load(); }
  void Release() { FReleased = true; }

private:
  void Handle(int Client, const std::string& Request);
  std::string FPath;
  std::string FData;
  int FMetaInt;
  std::string FTitle;
  std::string FLaterTitle;
  std::atomic<int> FMetadataRequests{0};
  std::atomic<bool> FReleased{false};
  TLoopbackServer FServer;
};
