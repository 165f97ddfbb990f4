#include "tests/fuzz/fuzz_common.h"

#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "protocols/media_registry.h"
#include "protocols/system_entries.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

const uint8_t* GInputData = nullptr;
size_t GInputSize = 0;

// The read state of one open memory input.
struct TMemoryReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
};

int ReadPacket(void* opaque, uint8_t* buf, int buf_size) {
  auto* r = static_cast<TMemoryReader*>(opaque);
  if (r->Pos >= r->Size)
    return AVERROR_EOF;
  const size_t n = std::min(r->Size - r->Pos, static_cast<size_t>(std::max(buf_size, 0)));
  std::memcpy(buf, r->Data + r->Pos, n);
  r->Pos += n;
  return static_cast<int>(n);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<TMemoryReader*>(opaque);
  int64_t base;
  switch (whence & ~AVSEEK_FORCE) {
  case AVSEEK_SIZE:
    return static_cast<int64_t>(r->Size);
  case SEEK_SET:
    base = 0;
    break;
  case SEEK_CUR:
    base = static_cast<int64_t>(r->Pos);
    break;
  case SEEK_END:
    base = static_cast<int64_t>(r->Size);
    break;
  default:
    return AVERROR(EINVAL);
  }
  // Offsets come from the input: keep the sum in range.
  if ((offset > 0 && base > INT64_MAX - offset) || offset < -base)
    return AVERROR(EINVAL);
  const int64_t target = base + offset;
  if (target > static_cast<int64_t>(r->Size))
    return AVERROR(EINVAL);
  r->Pos = static_cast<size_t>(target);
  return target;
}

int OpenMemory(const std::string&, int, const AVIOInterruptCB*, AVDictionary**, AVIOContext** pb) {
  constexpr int kBufferSize = 4096;
  auto reader = std::make_unique<TMemoryReader>(TMemoryReader{GInputData, GInputSize});
  auto* buffer = static_cast<unsigned char*>(AV.av_malloc(kBufferSize));
  if (!buffer)
    return AVERROR(ENOMEM);
  *pb = AV.avio_alloc_context(buffer, kBufferSize, 0, reader.get(), ReadPacket, nullptr, Seek);
  if (!*pb) {
    AV.av_free(buffer);
    return AVERROR(ENOMEM);
  }
  reader.release();
  return 0;
}

void CloseMemory(AVIOContext* pb) {
  if (!pb)
    return;
  delete static_cast<TMemoryReader*>(pb->opaque);
  // The library may have replaced the buffer it was given.
  AV.av_freep(&pb->buffer);
  AV.avio_context_free(&pb);
}

void RegisterMemoryProtocol(TMediaRegistry& registry) {
  registry.RegisterProtocol(TCustomProtocol{"memory", OpenMemory, CloseMemory});
}

// Made once and kept to the end of the process: libFuzzer leaves by exit(),
// and tearing Qt down from the exit handlers is not safe.
QApplication* GApp = nullptr;
TAVPlayer* GPlayer = nullptr;
int GArgc = 1;
char GArg0[] = "quillon-fuzz";
char* GArgv[] = {GArg0, nullptr};

} // namespace

void FuzzSetup(int* argc, char*** argv) {
  if (GApp)
    return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The libraries' log lines would drown libFuzzer's own output.
  setenv("QT_LOGGING_RULES", "*.debug=false", 0);
  SetLoadErrorNotifier(nullptr);
  // The registry is refilled each time the libraries are set up.
  AddSystemRegistrar(1000, RegisterMemoryProtocol);
  (void)argc;
  (void)argv;
  GApp = new QApplication(GArgc, GArgv);
}

TAVPlayer& FuzzPlayer() {
  if (!GPlayer) {
    GPlayer = new TAVPlayer();
    GPlayer->SetLogLevel(llPanic);
    TCustomProtocol found;
    if (!TMediaRegistry::Instance().FindProtocol("memory", found))
      RegisterMemoryProtocol(TMediaRegistry::Instance());
  }
  return *GPlayer;
}

void SetMemoryInput(const uint8_t* Data, size_t Size) {
  GInputData = Data;
  GInputSize = Size;
}
