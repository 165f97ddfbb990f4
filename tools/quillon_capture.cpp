// quillon-capture: a worked example for hosts of the screen input, the
// library's H.264 encoder and the "live" output working together.
//
//   quillon-capture [--seconds N] [--rate FPS] OUTPUT.mp4
//
// Records the X screen for N seconds (default 3) at FPS pictures per second
// (default 25) through the "gdi" input, encodes the pictures with the
// library's H.264 encoder and writes the packets to a "live" output. A
// consumer thread takes them back from the process-wide muxer with GetFrame
// and ReleasePkt, as a publisher would, and stores them in OUTPUT.mp4.
// Prints one line: the pictures captured and the packets stored.
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "protocols/live_muxer.h"
#include "protocols/media_registry.h"
#include "protocols/system_entries.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr AVRational Microseconds{1, 1000000};

void PrintUsage() {
  std::printf("usage: quillon-capture [--seconds N] [--rate FPS] OUTPUT.mp4\n"
              "       quillon-capture --help | --version\n"
              "Records the X11 screen for N seconds (3) at FPS pictures a second (25)\n"
              "into OUTPUT.mp4 as H.264, through the player's screen input and live\n"
              "output.\n");
}

// A command line it cannot use: what was wrong, in one line, and where to
// read more; status 2.
int Complain(const std::string& What) {
  std::fprintf(stderr, "quillon-capture: %s\nTry 'quillon-capture --help' for more information.\n", What.c_str());
  return 2;
}

// A number in [Min, Max], the whole text of Text.
bool ParseNumber(const char* Text, double Min, double Max, double& Out) {
  char* end = nullptr;
  const double value = std::strtod(Text, &end);
  if (*Text == 0 || *end != 0 || !(value >= Min && value <= Max))
    return false;
  Out = value;
  return true;
}

void Check(int rc, const char* what) {
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    AV.av_strerror(rc, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// Owners of the library objects used below.
struct TFormatInput {
  AVFormatContext* Ic = nullptr;
  ~TFormatInput() { AV.avformat_close_input(&Ic); }
};
struct TFormatOutput {
  AVFormatContext* Oc = nullptr;
  ~TFormatOutput() {
    if (Oc && Oc->pb && !(Oc->oformat->flags & AVFMT_NOFILE))
      AV.avio_closep(&Oc->pb);
    AV.avformat_free_context(Oc);
  }
};
struct TCodec {
  AVCodecContext* Ctx = nullptr;
  ~TCodec() { AV.avcodec_free_context(&Ctx); }
};
struct TPacket {
  AVPacket* Pkt = AV.av_packet_alloc();
  ~TPacket() { AV.av_packet_free(&Pkt); }
};
struct TFrame {
  AVFrame* Frame = AV.av_frame_alloc();
  ~TFrame() { AV.av_frame_free(&Frame); }
};
struct TScaler {
  SwsContext* Sws = nullptr;
  ~TScaler() { AV.sws_freeContext(Sws); }
};

// Takes the video packets back from the muxer and stores them in the file,
// until Stop is set and nothing is left.
class TConsumer {
public:
  TConsumer(AVFormatContext* File) : FFile(File) {
    LiveMuxer().SetOnFrame([this](void*, bool, AVPacket*) {
      std::lock_guard guard(FLock);
      ++FAnnounced;
      FWake.notify_one();
    });
    FThread = std::thread([this] { Run(); });
  }
  ~TConsumer() { Finish(); }
  TConsumer(const TConsumer&) = delete;
  TConsumer& operator=(const TConsumer&) = delete;

  // Waits for the thread to store what is left; returns the packets stored.
  int Finish() {
    {
      std::lock_guard guard(FLock);
      FStop = true;
      FWake.notify_one();
    }
    if (FThread.joinable())
      FThread.join();
    LiveMuxer().SetOnFrame(nullptr);
    return FStored;
  }
  int Error() const { return FError; }

private:
  void Run() {
    TPacket copy;
    for (;;) {
      // Every packet was added before Stop was set: an empty list seen
      // after Stop means the end.
      bool stop;
      {
        std::lock_guard guard(FLock);
        stop = FStop;
      }
      AVPacket* pkt = nullptr;
      uint8_t* bytes = nullptr; // the packet's bytes after its start code
      uint32_t size = 0;
      int64_t pts = 0;
      int duration = 0;
      LiveMuxer().GetFrame(true, pkt, bytes, size, pts, duration);
      if (!pkt) {
        if (stop)
          return;
        std::unique_lock guard(FLock);
        FWake.wait_for(guard, std::chrono::milliseconds(50), [&] { return FStop || FAnnounced > FTaken; });
        continue;
      }
      ++FTaken;
      // A publisher would send bytes[0, size); the file wants the whole
      // packet with its times in the file's time base.
      if (FError >= 0 && AV.av_packet_ref(copy.Pkt, pkt) >= 0) {
        copy.Pkt->stream_index = 0;
        AV.av_packet_rescale_ts(copy.Pkt, Microseconds, FFile->streams[0]->time_base);
        FError = AV.av_interleaved_write_frame(FFile, copy.Pkt);
        if (FError >= 0)
          ++FStored;
      }
      LiveMuxer().ReleasePkt(true, pkt);
    }
  }

  AVFormatContext* FFile;         // written by the thread only
  std::mutex FLock;
  std::condition_variable FWake;  // with FLock
  bool FStop = false;             // guarded by FLock
  int64_t FAnnounced = 0;         // packets the muxer announced; guarded by FLock
  std::atomic<int64_t> FTaken{0}; // written by the thread; read under FLock
  std::atomic<int> FStored{0};
  std::atomic<int> FError{0};
  std::thread FThread;
};

int Capture(double Seconds, int Rate, const std::string& Output) {
  InstallSystemEntries();
  LoadAVLibraries();
  TMediaRegistry& registry = TMediaRegistry::Instance();

  // The screen: "gdi" with the number 0.
  TCustomInputFormat gdi;
  if (!registry.FindInputFormat("gdi", gdi))
    throw std::runtime_error("no \"gdi\" input");
  TFormatInput screen;
  AVDictionary* options = nullptr;
  AV.av_dict_set_int(&options, "framerate", Rate, 0);
  const int opened = gdi.Open(&screen.Ic, "0", &options);
  AV.av_dict_free(&options);
  Check(opened, "opening the screen");
  const AVCodecParameters* picture = screen.Ic->streams[0]->codecpar;
  const int width = picture->width & ~1, height = picture->height & ~1;

  // The encoder: H.264 in 4:2:0, times in microseconds.
  const AVCodec* h264 = AV.avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!h264)
    throw std::runtime_error("no H.264 encoder");
  TCodec encoder;
  encoder.Ctx = AV.avcodec_alloc_context3(h264);
  encoder.Ctx->width = width;
  encoder.Ctx->height = height;
  encoder.Ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder.Ctx->time_base = Microseconds;
  encoder.Ctx->framerate = AVRational{Rate, 1};
  encoder.Ctx->gop_size = 2 * Rate;
  encoder.Ctx->max_b_frames = 0;
  encoder.Ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* encoderOptions = nullptr;
  AV.av_dict_set(&encoderOptions, "preset", "ultrafast", 0);
  const int encoderOpened = AV.avcodec_open2(encoder.Ctx, h264, &encoderOptions);
  AV.av_dict_free(&encoderOptions);
  Check(encoderOpened, "opening the H.264 encoder");

  // The "live" output, and the file its consumer writes.
  TCustomOutputFormat liveFormat;
  if (!registry.FindOutputFormat("live", liveFormat))
    throw std::runtime_error("no \"live\" output");
  TFormatOutput live;
  Check(liveFormat.Create(&live.Oc, "live"), "making the live output");
  TFormatOutput file;
  Check(AV.avformat_alloc_output_context2(&file.Oc, nullptr, "mp4", Output.c_str()), "making the file");
  for (AVFormatContext* oc : {live.Oc, file.Oc}) {
    AVStream* st = AV.avformat_new_stream(oc, nullptr);
    if (!st)
      throw std::runtime_error("no stream");
    Check(AV.avcodec_parameters_from_context(st->codecpar, encoder.Ctx), "stream parameters");
    st->time_base = Microseconds;
  }
  Check(AV.avio_open(&file.Oc->pb, Output.c_str(), AVIO_FLAG_WRITE), "opening the file");
  Check(AV.avformat_write_header(file.Oc, nullptr), "writing the file header");
  Check(AV.avformat_write_header(live.Oc, nullptr), "starting the live output");

  TScaler scaler;
  scaler.Sws = AV.sws_getContext(picture->width, picture->height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler.Sws)
    throw std::runtime_error("no scaler");
  TFrame yuv;

  TConsumer consumer(file.Oc);
  TPacket captured, encoded;
  auto drain = [&] {
    while (AV.avcodec_receive_packet(encoder.Ctx, encoded.Pkt) >= 0) {
      encoded.Pkt->stream_index = 0;
      AV.av_packet_rescale_ts(encoded.Pkt, encoder.Ctx->time_base, live.Oc->streams[0]->time_base);
      Check(AV.av_interleaved_write_frame(live.Oc, encoded.Pkt), "writing to the live output");
    }
  };
  int pictures = 0;
  int64_t first = AV_NOPTS_VALUE;
  for (;;) {
    Check(AV.av_read_frame(screen.Ic, captured.Pkt), "capturing");
    if (first == AV_NOPTS_VALUE)
      first = captured.Pkt->pts;
    if (captured.Pkt->pts - first >= static_cast<int64_t>(Seconds * 1e6)) {
      AV.av_packet_unref(captured.Pkt);
      break;
    }
    // A fresh buffer per picture: the encoder may still hold the last one.
    AV.av_frame_unref(yuv.Frame);
    yuv.Frame->format = AV_PIX_FMT_YUV420P;
    yuv.Frame->width = width;
    yuv.Frame->height = height;
    Check(AV.av_frame_get_buffer(yuv.Frame, 0), "picture buffer");
    const uint8_t* planes[1] = {captured.Pkt->data};
    const int pitches[1] = {picture->width * 4};
    AV.sws_scale(scaler.Sws, planes, pitches, 0, picture->height, yuv.Frame->data, yuv.Frame->linesize);
    yuv.Frame->pts = captured.Pkt->pts - first;
    AV.av_packet_unref(captured.Pkt);
    Check(AV.avcodec_send_frame(encoder.Ctx, yuv.Frame), "encoding");
    ++pictures;
    drain();
  }
  Check(AV.avcodec_send_frame(encoder.Ctx, nullptr), "ending the encoding");
  drain();
  Check(AV.av_write_trailer(live.Oc), "ending the live output");
  const int stored = consumer.Finish();
  Check(consumer.Error(), "writing the file");
  Check(AV.av_write_trailer(file.Oc), "writing the file's index");
  std::printf("{\"pictures\": %d, \"packets\": %d}\n", pictures, stored);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double seconds = 3;
  int rate = 25;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    }
    if (arg == "--version") {
      std::printf("quillon-capture %s\n", QUILLON_VERSION);
      return 0;
    }
    if (arg == "--seconds" || arg == "--rate") {
      if (i + 1 >= argc)
        return Complain(arg + " needs a value");
      const char* value = argv[++i];
      double number = 0;
      if (arg == "--seconds" && !(ParseNumber(value, 0, 86400, number) && number > 0))
        return Complain(std::string("--seconds: '") + value + "' is not a number of seconds above 0");
      if (arg == "--rate" && !(ParseNumber(value, 1, 240, number) && number == static_cast<int>(number)))
        return Complain(std::string("--rate: '") + value + "' is not a whole rate from 1 to 240");
      if (arg == "--seconds")
        seconds = number;
      else
        rate = static_cast<int>(number);
    } else if (arg.rfind("--", 0) == 0) {
      return Complain("unknown option " + arg);
    } else if (!output.empty()) {
      return Complain("one OUTPUT only; '" + arg + "' is one too many");
    } else {
      output = arg;
    }
  }
  if (output.empty())
    return Complain("an OUTPUT file is needed");
  try {
    return Capture(seconds, rate, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillon-capture: %s\n", e.what());
    return 1;
  }
}
