// Fuzz target: the inline open of arbitrary bytes, closed at once.
//
// The bytes reach the player through the "memory:" scheme, or, for inputs
// of odd size, as a host stream through "buffer:stream:N": probing, stream
// information, stream choice, decoder set-up, the start of the read and
// refresh threads and CloseMovie all run on them.
#include "tests/fuzz/fuzz_common.h"

#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "protocols/host_objects.h"
#include "protocols/host_stream.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetup(argc, argv);
  FuzzPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TAVPlayer& player = FuzzPlayer();
  SetMemoryInput(Data, Size);
  QString url = MemoryUrl;
  int64_t stream = 0;
  if (Size % 2) {
    auto s = std::make_shared<TMemoryStream>();
    s->Write(Data, static_cast<int>(Size));
    stream = THostObjects::Instance().Add(s);
    url = QString::fromStdString("buffer:stream:" + std::to_string(stream));
  }
  try {
    player.OpenMovie(url, false, true);
  } catch (const EAVError&) {
    // Most inputs are not media; what a failed open left is freed below.
  }
  player.CloseMovie();
  THostObjects::Instance().Withdraw(stream);
  SetMemoryInput(nullptr, 0);
  return 0;
}
