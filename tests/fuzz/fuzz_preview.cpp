// Fuzz target: the preview decoder over arbitrary bytes, the way the
// preview control and the seek-bar thumbnails use it.
//
// The bytes are a memory file opened by its /proc path: open, the first
// pictures, a seek that decodes forward, one that takes the key frame, and
// the conversions to the picture's own size and to a thumbnail.
#include "tests/fuzz/fuzz_common.h"

#include "medialib/av_loader.h"
#include "preview/preview_decoder.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int MemoryFile() {
  static const int fd = ::memfd_create("fuzz-preview", 0);
  return fd;
}

void RunDecoder(const std::string& Path, const TPreviewDecoderOptions& Options) {
  TPreviewDecoder decoder;
  if (!decoder.Open(Path, Options))
    return;
  for (int i = 0; i < 3 && decoder.NextFrame(); ++i) {
  }
  (void)decoder.ToImage();
  (void)decoder.SeekTo(decoder.StartTimeUs() + static_cast<int64_t>(decoder.Duration() * 500000), !Options.KeyFramesOnly);
  (void)decoder.ToImage(160, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetup(argc, argv);
  LoadAVLibraries(); // the decoder calls through the bound table
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const int fd = MemoryFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, Data, Size, 0) != static_cast<ssize_t>(Size))
    return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  RunDecoder(path, {});
  TPreviewDecoderOptions thumbnails;
  thumbnails.KeyFramesOnly = true;
  thumbnails.TargetWidth = 160;
  RunDecoder(path, thumbnails);
  return 0;
}
