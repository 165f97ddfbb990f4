// The "gdi" screen input at a given rate for a given time: CPU seconds of
// the process, pictures delivered, pictures missed (fewer than the time
// covered asks for) and pictures late (more than one and a half periods
// after the one before).
//
//   quillon_bench_screen_capture SECONDS FPS [PIXEL_FORMAT]
//
// PIXEL_FORMAT is the input's "pixel_format" (rgba, the default, or bgr0).
// Prints "key value" lines, the keys starting with "gdi_" (or "gdi_bgr0_"). Needs an X display (bench/screen_capture.sh
// starts Xvfb).
#include "bench/bench_common.h"
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "protocols/media_registry.h"
#include "protocols/system_entries.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: quillon_bench_screen_capture SECONDS FPS [PIXEL_FORMAT]\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int fps = std::atoi(argv[2]);
  InstallSystemEntries();
  LoadAVLibraries();
  TCustomInputFormat gdi;
  if (!TMediaRegistry::Instance().FindInputFormat("gdi", gdi))
    return 1;
  AVFormatContext* ic = nullptr;
  AVDictionary* options = nullptr;
  AV.av_dict_set_int(&options, "framerate", fps, 0);
  const std::string format = argc == 4 ? argv[3] : "rgba";
  AV.av_dict_set(&options, "pixel_format", format.c_str(), 0);
  const std::string key = format == "rgba" ? "gdi_" : "gdi_" + format + "_";
  const double cpu0 = CpuSeconds();
  const int rc = gdi.Open(&ic, "0", &options);
  AV.av_dict_free(&options);
  if (rc < 0) {
    std::fprintf(stderr, "cannot open the screen (%d)\n", rc);
    return 1;
  }
  AVPacket* pkt = AV.av_packet_alloc();
  const int64_t period = 1000000 / fps;
  int64_t first = AV_NOPTS_VALUE, last = 0;
  int pictures = 0, late = 0;
  while (AV.av_read_frame(ic, pkt) >= 0) {
    if (first == AV_NOPTS_VALUE)
      first = pkt->pts;
    else if (pkt->pts - last > period * 3 / 2)
      ++late;
    last = pkt->pts;
    AV.av_packet_unref(pkt);
    if (++pictures >= static_cast<int>(seconds * fps))
      break;
  }
  const double cpu = CpuSeconds() - cpu0;
  const char* k = key.c_str();
  std::printf("%swidth %d\n%sheight %d\n", k, ic->streams[0]->codecpar->width, k, ic->streams[0]->codecpar->height);
  const double wall = static_cast<double>(last - first) / 1e6;
  const int missed = std::max(0, static_cast<int>(wall * fps + 0.5) + 1 - pictures);
  std::printf("%spictures %d\n%smissed %d\n%slate %d\n%swall_s %.3f\n%scpu_s %.3f\n", k, pictures, k, missed, k, late, k,
              wall, k, cpu);
  AV.av_packet_free(&pkt);
  AV.avformat_close_input(&ic);
  return 0;
}
