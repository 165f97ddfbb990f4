// Pictures of the X screen through XCB, which is opened at run time
// (libxcb.so.1, and libxcb-shm.so.0 for the MIT-SHM extension) like the
// media libraries: a machine without them, or without an X server, gets an
// error message instead of a missing-library failure at start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

class TXcbScreen {
public:
  // Connects to the display that DISPLAY names and prepares pictures of
  // Width x Height (0 x 0: the whole screen). With UseShm the pictures come
  // through a shared-memory segment when the server offers MIT-SHM, through
  // plain GetImage requests otherwise. Null with Error set when XCB or the
  // display is missing or the screen does not store 32-bit pixels.
  static std::unique_ptr<TXcbScreen> Open(bool UseShm, std::string& Error);
  ~TXcbScreen();
  TXcbScreen(const TXcbScreen&) = delete;
  TXcbScreen& operator=(const TXcbScreen&) = delete;

  // The screen's size in pixels.
  int ScreenWidth() const { return FScreenWidth; }
  int ScreenHeight() const { return FScreenHeight; }

  // Sets the size of the pictures. When MIT-SHM was wanted but its segment
  // cannot be made, plain requests are used.
  void SetPictureSize(int Width, int Height);
  bool UsesShm() const { return FShmSeg != 0; }

  // Copies the picture whose top-left corner is at X, Y into Rgba
  // (Width x Height x 4 bytes, bytes R, G, B, A with A 255). False, with Rgba
  // untouched, when the rectangle does not lie on the screen or the server
  // refuses.
  bool Grab(int X, int Y, uint8_t* Rgba);

private:
  TXcbScreen() = default;
  bool AttachShm();
  void DetachShm();
  void Convert(const uint8_t* Pixels, uint8_t* Rgba) const;

  xcb_connection_t* FConnection = nullptr;
  uint32_t FRoot = 0;
  int FScreenWidth = 0, FScreenHeight = 0;
  int FWidth = 0, FHeight = 0;
  bool FWantShm = false;
  uint32_t FShmSeg = 0;        // the server's name of the segment, 0 for none
  uint8_t* FShmData = nullptr; // the segment, attached here
  bool FSwap = false;          // the server's pixels are big-endian
  int FRedShift = 16, FGreenShift = 8, FBlueShift = 0;
};
