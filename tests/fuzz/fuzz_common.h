// What the fuzz targets share: the process set-up (Qt on the offscreen
// platform, SDL's dummy audio driver, the media libraries) and the
// "memory:" scheme, which hands the current fuzz input to the player
// through custom I/O.
#pragma once

#include <cstddef>
#include <cstdint>

class TAVPlayer;

// Sets up the process once: the application object, the environment and the
// "memory:" scheme. Safe to call from every LLVMFuzzerInitialize.
void FuzzSetup(int* argc, char*** argv);

// The one player of the process, created on first use (on the main thread).
TAVPlayer& FuzzPlayer();

// Makes Data the bytes that "memory:input" reads; they must stay valid
// until the player closed the input.
void SetMemoryInput(const uint8_t* Data, size_t Size);

// The URL of the current memory input.
inline constexpr const char* MemoryUrl = "memory:input";
