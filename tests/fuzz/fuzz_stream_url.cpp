// Fuzz target: the URLs and stream contents of the "stream:", "buffer:" and
// "download:" schemes.
//
// The input is a URL, a newline, then bytes. In the URL, '#' stands for the
// number of a memory stream holding the bytes, '@' for an asynchronous stream
// holding them, '%' for a network AES stream whose resource is
// "stream:<the memory stream>". The URL is parsed with StreamHandleFromURL,
// opened as the player opens it (inner URLs limited to the system's own
// schemes: no files, no network), read to its end with seeks taken from the
// bytes, and closed.
#include "tests/fuzz/fuzz_common.h"

#include "medialib/av_api.h"
#include "protocols/av_aes_stream.h"
#include "protocols/av_async_stream.h"
#include "protocols/download_protocol.h"
#include "protocols/host_objects.h"
#include "protocols/stream_protocol.h"
#include "protocols/url_connection.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Ends every open and read that would wait longer than this.
constexpr int64_t DeadlineUs = 200000;

int64_t GDeadline = 0;

int PastDeadline(void*) { return AV.av_gettime_relative() > GDeadline ? 1 : 0; }

std::string Substitute(const std::string& Url, char Mark, int64_t Number) {
  std::string out;
  for (char c : Url) {
    if (c == Mark)
      out += std::to_string(Number);
    else
      out += c;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetup(argc, argv);
  FuzzPlayer(); // loads the libraries
  SetDownloadFileName("/tmp/quillon-fuzz-download-" + std::to_string(getpid()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t newline = input.find('\n');
  std::string url = input.substr(0, std::min(newline, static_cast<size_t>(200)));
  const std::string bytes = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  (void)StreamHandleFromURL(url);

  THostObjects& objects = THostObjects::Instance();
  auto memory = std::make_shared<TMemoryStream>();
  memory->Write(bytes.data(), static_cast<int>(bytes.size()));
  auto async = std::make_shared<TAVAsyncStream>();
  async->SetWaitTimeout(0);
  async->Write(bytes.data(), static_cast<int>(bytes.size()));
  const int64_t memoryNumber = objects.Add(memory);
  const int64_t asyncNumber = objects.Add(async);
  auto net = std::make_shared<TAVAESNetStream>("stream:" + std::to_string(memoryNumber), "0123456789abcdef");
  const int64_t netNumber = objects.Add(net);
  url = Substitute(Substitute(Substitute(url, '#', memoryNumber), '@', asyncNumber), '%', netNumber);

  AVDictionary* options = nullptr;
  AV.av_dict_set(&options, "protocol_whitelist", "stream,buffer,download", 0);
  AV.av_dict_set_int(&options, "rw_timeout", DeadlineUs, 0);
  GDeadline = AV.av_gettime_relative() + 4 * DeadlineUs;
  AVIOInterruptCB interrupt{PastDeadline, nullptr};
  std::unique_ptr<TUrlConnection> c;
  if (TUrlConnection::Open(c, url, AVIO_FLAG_READ, &interrupt, &options) == 0) {
    // Reads alternate with seeks; each seek takes three bytes of the
    // stream's content: a signed 16-bit offset and the origin.
    std::vector<uint8_t> buffer(4096);
    size_t seekAt = 0;
    for (int reads = 0; reads < 16; ++reads) {
      const int n = c->Read(buffer.data(), 1 + static_cast<int>(bytes.size() % buffer.size()));
      if (seekAt + 3 > bytes.size()) {
        if (n < 0)
          break;
        continue;
      }
      const auto offset = static_cast<int16_t>(static_cast<uint8_t>(bytes[seekAt]) << 8 |
                                               static_cast<uint8_t>(bytes[seekAt + 1]));
      const int whence = static_cast<uint8_t>(bytes[seekAt + 2]) % 4;
      c->Seek(offset, whence == 3 ? AVSEEK_SIZE : whence);
      seekAt += 3;
    }
    c.reset();
  }
  AV.av_dict_free(&options);
  objects.Withdraw(memoryNumber);
  objects.Withdraw(asyncNumber);
  objects.Withdraw(netNumber);
  return 0;
}
