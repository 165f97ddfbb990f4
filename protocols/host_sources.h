// The host objects read by the "air", "gdi", "bmpcap" and "bmpcap2" inputs.
//
// A host makes one of these available with THostObjects::Add and opens the
// input with the number it got back as file name ("7"). The inputs resolve
// the number only to a registered object of their own kind; the registry's
// shared ownership keeps the object alive while an input reads it.
#pragma once

#include "protocols/host_objects.h"

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TAVCapture;
class TAVPacketQueue;

// "air": the format parameters of an ALAC stream as text (twelve decimal
// numbers separated by spaces: payload type, frame length, compatible
// version, bit depth, history multiplier, initial history, Rice limit,
// channel count, maximum run, maximum frame bytes, average bit rate, sample
// rate) and the queue into which the host puts the received packets. The
// host starts the queue; its end marker (or aborting it) ends the input.
class TAirSource : public THostObject {
public:
  TAirSource(std::string AParameters, std::shared_ptr<TAVPacketQueue> AQueue)
      : Parameters(std::move(AParameters)), Queue(std::move(AQueue)) {}
  const std::string Parameters;
  const std::shared_ptr<TAVPacketQueue> Queue;
};

// "gdi": a screen region that may move between pictures (its size is read
// once, when the input opens).
class TCaptureRegion : public THostObject {
public:
  explicit TCaptureRegion(std::shared_ptr<TAVCapture> ARegion) : Region(std::move(ARegion)) {}
  const std::shared_ptr<TAVCapture> Region;
};

// "bmpcap": a bitmap the host keeps drawing into. The host holds
// BitmapCapLock() while it draws or replaces Bitmap; the input holds it
// while it copies.
class TBitmapSource : public THostObject {
public:
  explicit TBitmapSource(QImage ABitmap) : Bitmap(std::move(ABitmap)) {}
  QImage Bitmap; // guarded by BitmapCapLock()
};

// The process-wide lock between "bmpcap" and the hosts drawing into its
// bitmaps.
std::mutex& BitmapCapLock();

// "bmpcap2": asked for every picture on the input's read thread; sets Ready
// when Bitmap holds a picture of the reference bitmap's size. Called again
// every 20 ms until then.
using TFrameRequestEvent = std::function<void(QImage& Bitmap, bool& Ready)>;

class TBitmapRequestSource : public THostObject {
public:
  TBitmapRequestSource(QImage AReference, TFrameRequestEvent AFrameRequest)
      : Reference(std::move(AReference)), FrameRequest(std::move(AFrameRequest)) {}
  const QImage Reference; // fixes the picture size
  const TFrameRequestEvent FrameRequest;
};
