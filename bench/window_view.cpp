// The application's picture path in a window: a TAVView of 1280x720 (the
// player's only view, no OnVideoDisplay, so that it gets native pictures and
// converts them itself) plays FILE for SECONDS, then prints one line:
//   {"event":"end","pictures":N,"dropped":D,"native":B,"paint_us_median":M,"paint_us_max":X}
// pictures: those the view was handed; dropped: the engine's own count of
// discarded pictures; the paint figures: the view's conversions for the
// screen, on the main thread. --rgba registers a second, plain view as well,
// which turns the player back to RGBA pictures of the video's size for both.
#include "bench/bench_common.h"
#include "engine/av_player.h"
#include "engine/picture_view.h"
#include "widgets/av_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class TCountingView : public TAVView {
public:
  int Pictures = 0;
  std::vector<double> PaintUs;
  void DrawFrame(AVFrame* AFrame) override {
    ++Pictures;
    TAVView::DrawFrame(AFrame);
  }

protected:
  void paintEvent(QPaintEvent* Event) override {
    QElapsedTimer timer;
    timer.start();
    TAVView::paintEvent(Event);
    PaintUs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
  }
};

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: quillon_bench_window_view FILE SECONDS [--rgba]\n");
    return 2;
  }
  const bool rgba = argc > 3 && std::strcmp(argv[3], "--rgba") == 0;
  TAVPlayer player;
  TCountingView view;
  view.resize(1280, 720);
  view.show();
  view.SetPlayer(&player);
  std::unique_ptr<TAVPictureView> plain;
  if (rgba) {
    plain = std::make_unique<TAVPictureView>();
    plain->SetPlayer(&player);
  }
  player.OpenMovie(QString::fromLocal8Bit(argv[1]), false, true);
  QTimer::singleShot(static_cast<int>(std::atof(argv[2]) * 1000), &app, [&app] { app.quit(); });
  QApplication::exec();
  const bool native = player.NativePictures();
  const auto dropped = static_cast<long long>(player.DroppedPictures());
  player.CloseMovie();
  std::printf("{\"event\":\"end\",\"pictures\":%d,\"dropped\":%lld,\"native\":%s,\"paint_us_median\":%.0f,"
              "\"paint_us_max\":%.0f}\n",
              view.Pictures, dropped, native ? "true" : "false", bench::Median(view.PaintUs),
              view.PaintUs.empty() ? 0.0 : *std::max_element(view.PaintUs.begin(), view.PaintUs.end()));
  return 0;
}
