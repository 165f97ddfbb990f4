// Fuzz target: the inline open of arbitrary bytes, closed at once.
//
// The bytes reach the player through the "memory:" scheme: probing, stream
// information, stream choice, decoder set-up, the start of the read and
// refresh threads and CloseMovie all run on them.
#include "tests/fuzz/fuzz_common.h"

#include "engine/av_player.h"
#include "medialib/av_error.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetup(argc, argv);
  FuzzPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TAVPlayer& player = FuzzPlayer();
  SetMemoryInput(Data, Size);
  try {
    player.OpenMovie(MemoryUrl, false, true);
  } catch (const EAVError&) {
    // Most inputs are not media; what a failed open left is freed below.
  }
  player.CloseMovie();
  SetMemoryInput(nullptr, 0);
  return 0;
}
