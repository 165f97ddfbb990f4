/*
 * Passes reads through to an inner URL and writes the same bytes to a local copy file at the same
 * offsets. The file name is a process-wide setting under a lock and has to be set before the URL
 * is opened. Seeks go to the inner connection alone; the copy follows because each read asks for
 * the current offset.
 */
#include "protocols/download_protocol.h"

#include "medialib/av_api.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex GNameLock;          // guards GDownloadFileName
std::string GDownloadFileName;

class TDownloadUrl : public TUrlHandler {
public:
  ~TDownloadUrl() override { CloseCopy(); }

  // The inner URL is opened before the copy is made, so that a resource
  // that cannot be opened leaves an earlier copy as it was.
  int Open(TUrlConnection& Connection, const std::string& Url, int, AVDictionary** Options) override {
    // Taken once for this open; changing the name later affects later opens.
    const std::string path = DownloadFileName();
    if (path.empty())
      return AVERROR(EINVAL);
    // Skips the scheme name and its colon, so "download:abc" opens "abc"; the min keeps substr
    // from throwing on a shorter string.
    const int rc = Connection.OpenInner(
        FInner, Url.substr(std::min(Url.size(), std::strlen(DownloadProtocol.Name) + 1)), Options);
    if (rc < 0)
      return rc;
    FCopy = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return FCopy < 0 ? AVERROR(errno) : 0;
  }

  int Read(uint8_t* Buffer, int Size) override {
    // Has to come before the read, which moves the position.
    const int64_t offset = AV.avio_seek(FInner.Get(), 0, SEEK_CUR);
    const int r = AV.avio_read(FInner.Get(), Buffer, Size);
    if (r <= 0 || offset < 0)
      return r;
    for (int done = 0; done < r;) {
      // Writing at an explicit offset makes a repeated read overwrite its own bytes. If 300 of 500
      // bytes at offset 1000 are written, the next round writes 200 at 1300.
      const ssize_t w = ::pwrite(FCopy, Buffer + done, static_cast<size_t>(r - done), offset + done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return AVERROR(w < 0 ? errno : EIO); // a copy that cannot be kept whole stops the download
      done += static_cast<int>(w);
    }
    return r;
  }

  int64_t Seek(int64_t Position, int Whence) override { return SeekIOContext(FInner.Get(), Position, Whence); }

  void Close() override {
    CloseCopy();
    FInner.Close();
  }

private:
  // Resetting the descriptor lets Close and the destructor both call this without closing twice.
  void CloseCopy() {
    if (FCopy >= 0)
      ::close(FCopy);
    FCopy = -1;
  }

  TInnerConnection FInner;
  int FCopy = -1; // the copy file
};

} // namespace

const TUrlProtocol DownloadProtocol = {"download", nullptr,
                                       [] { return std::unique_ptr<TUrlHandler>(new TDownloadUrl); }};

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// name.
std::string DownloadFileName() {
  std::lock_guard guard(GNameLock);
  return GDownloadFileName;
}

void SetDownloadFileName(const std::string& Path) {
  std::lock_guard guard(GNameLock);
  GDownloadFileName = Path;
}
