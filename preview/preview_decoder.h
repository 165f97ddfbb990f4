// TPreviewDecoder: the video of one file, decoded picture by picture without
// the player's threads, queues or clocks.
//
// It owns the input, the decoder context and the last decoded picture, and
// moves through the file by reading the next picture or by seeking to a
// time. It is not tied to a thread, but one object is used by one thread at a
// time. TAVPreview shows its pictures; the thumbnail provider runs one on its
// own worker thread.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

struct TPreviewDecoderOptions {
  // Decode key frames only (the decoder's skip_frame), skipping the loop
  // filter too: fast pictures for thumbnails.
  bool KeyFramesOnly = false;
  // The width the pictures are wanted at (0: their own). Where the decoder
  // can decode at a fraction of the size (lowres), it decodes at the smallest
  // fraction that is still at least this wide.
  int TargetWidth = 0;
  // Polled while opening, reading and seeking; true gives up the call.
  // Called on the thread that uses the decoder.
  int (*Interrupt)(void* Opaque) = nullptr;
  void* InterruptOpaque = nullptr;
};

class TPreviewDecoder {
public:
  TPreviewDecoder() = default;
  ~TPreviewDecoder() { Close(); }
  TPreviewDecoder(const TPreviewDecoder&) = delete;
  TPreviewDecoder& operator=(const TPreviewDecoder&) = delete;

  // Opens Path (UTF-8; the media libraries must be loaded) and its best video stream's decoder. False when any
  // step fails; everything opened so far is released then, and LastError()
  // holds the library's code of the failing call (or -1).
  bool Open(const std::string& Path, const TPreviewDecoderOptions& Options = {});
  void Close();
  bool IsOpen() const { return ic != nullptr; }

  // Decodes the next picture. At the end of the input the decoder is
  // drained, so the pictures it still holds come out; after the last one (or
  // on a read error) it returns false and the current picture and its time
  // stay as they were.
  bool NextFrame();

  // Shows the picture at TargetUs (the stream's clock, microseconds): seeks
  // to the key frame at or before it and, with DecodeForward, decodes on to
  // the first picture that reaches the target within half a frame (the last
  // picture when the input ends before). Without DecodeForward the key frame's
  // picture is taken. False when the seek fails (LastError() holds the code;
  // the picture stays as it was) or no picture follows it.
  bool SeekTo(int64_t TargetUs, bool DecodeForward);

  // The current picture in the stream's own format and size (the decoder's
  // reduced size under lowres); empty (no data) before the first picture.
  const AVFrame* Frame() const { return pFrame; }
  bool HasFrame() const;
  // The current picture's time on the stream's clock in microseconds: its
  // best-effort time, which with reordered (B-) frames is the picture's own
  // and not that of the packet that completed it.
  int64_t FrameTimeUs() const { return FFrameTimeUs; }

  // The current picture as RGBA, Width x Height (0: its own size, or a
  // height that keeps the display aspect ratio for the given width). A null
  // image when there is no picture or the scaler fails. Upright: turned as
  // the stream's display matrix says (a phone's portrait video stands up),
  // Width and Height then being those of the turned picture.
  QImage ToImage(int Width = 0, int Height = 0, bool Upright = false);
  // The quarter turns clockwise that the stream's display matrix asks for,
  // 0 to 3 (a rotation between them to the nearest).
  int QuarterTurns() const;

  // The size the stream's pictures are displayed at for a given width, the
  // sample aspect ratio applied: its height, 1 to 8 x Width.
  int HeightForWidth(int Width) const;

  double FrameRate() const { return FFrameRate; }       // frames per second (0: unknown)
  double Duration() const { return FDuration; }         // seconds, 0 when unknown
  int64_t StartTimeUs() const { return FStartTime; }  // 0 when the input gives none
  bool Seekable() const { return FSeekable; }
  // The video stream is a still picture attached to audio (cover art).
  bool AttachedPicture() const;
  int Width() const;
  int Height() const;
  int HSub() const { return FHSub; }
  int VSub() const { return FVSub; }
  int Lowres() const;
  int LastError() const { return ret; }

private:
  // 1: a picture came out; 0: the decoder wants input; -1: it is drained.
  int ReceiveFrame();

  AVFormatContext* ic = nullptr;
  int videoStream = -1;
  AVStream* FStream = nullptr;
  AVCodecContext* pCodecCtx = nullptr;
  AVFrame* pFrame = nullptr;    // the current picture
  AVFrame* FScratch = nullptr;  // the picture being received
  AVPacket* FPacket = nullptr;
  SwsContext* pSwsCtx = nullptr; // reused by ToImage while the sizes stay
  bool FDraining = false;       // end of input reached; the decoder was sent its drain packet
  int64_t FFrameTimeUs = 0;
  int64_t FStartTime = 0;
  double FFrameRate = 0;
  double FDuration = 0;
  bool FSeekable = false;
  int FHSub = 0, FVSub = 0;
  int ret = 0;
};
