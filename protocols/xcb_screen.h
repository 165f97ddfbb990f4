// Pictures of the X screen through XCB, which is opened at run time
// (libxcb.so.1, and libxcb-shm.so.0 for the MIT-SHM extension) like the
// media libraries: a machine without them, or without an X server, gets an
// error message instead of a missing-library failure at start.
#pragma once

#include "protocols/rgba_convert.h"
#include "protocols/shm_picture_pool.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVPacket;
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

  // Sets the size of the pictures. When MIT-SHM was wanted but its first
  // segment cannot be made, plain requests are used.
  void SetPictureSize(int Width, int Height);
  bool UsesShm() const { return FPool != nullptr; }

  // Whether the server's pixels are B, G, R, X bytes in memory.
  bool ServerOrderIsBgr0() const { return IsBgr0Layout(FLayout); }
  // False: pictures keep the server's own bytes (for a server whose order
  // is BGR0) instead of being converted to RGBA.
  void SetConvertToRgba(bool Convert) { FConvert = Convert; }

  // Puts the picture whose top-left corner is at X, Y into Pkt (which it
  // unreferences first): Width x Height x 4 bytes R, G, B, A with A 255
  // (or the server's own bytes, see SetConvertToRgba).
  // Through MIT-SHM the packet's buffer is a shared-memory segment that the
  // server wrote and that was converted where it lies; it is not written
  // again while any reference to it is held, and stays valid after this
  // screen is gone. False, with Pkt untouched, when the rectangle does not
  // lie on the screen or the server refuses.
  bool Grab(int X, int Y, AVPacket* Pkt);

  // The most segments the pool makes for pictures of Width x Height: while
  // all of them are held, pictures come through plain requests.
  static size_t MaxShmSegments(int Width, int Height);

private:
  TXcbScreen() = default;
  bool GrabShm(int X, int Y, TShmPicturePool::TSegment* Segment, AVPacket* Pkt);
  bool GrabPlain(int X, int Y, AVPacket* Pkt);
  TShmPicturePool::TAttach AttachFunction();
  void DetachShm();

  xcb_connection_t* FConnection = nullptr;
  uint32_t FRoot = 0;
  int FScreenWidth = 0, FScreenHeight = 0;
  int FWidth = 0, FHeight = 0;
  bool FWantShm = false;
  std::shared_ptr<TShmPicturePool> FPool; // the MIT-SHM segments, null for plain requests
  TScreenPixelLayout FLayout;             // how the server stores a pixel
  bool FConvert = true;                   // to RGBA, else the server's bytes as they are
};
