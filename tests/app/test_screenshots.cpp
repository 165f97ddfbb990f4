// Screenshots of the `s` key: the file name a template gives, the formats,
// files that are never written over, the controller's worker, the options
// that keep them, and the key pressed on a playing window.
#include "app/capture/screenshot_controller.h"
#include "app/capture/screenshot_files.h"
#include "app/settings/options_store.h"
#include "tests/app/desktop_fixture.h"
#include "tests/app/window_controls.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cmath>

namespace {

const QByteArray PngMagic("\x89PNG", 4);
const QByteArray JpegMagic("\xFF\xD8\xFF", 3);

} // namespace

TEST(ScreenshotNames, TheTemplateNamesTheMediumAndTimeSafely) {
  const QDateTime now(QDate(2026, 12, 18), QTime(8, 30, 15));
  struct Case {
    const char* Template;
    QString Medium;
    double Seconds;
    QString Want;
  } cases[] = {
      {"%n-%t", "/media/Film.Part1.mkv", 83.456, "Film.Part1-0-01-23.456"},
      {"%n-%t", "/m/clip.mp4", 3723.25, "clip-1-02-03.250"},
      {"%n-%t", "/m/clip.mp4", NAN, "clip-0-00-00.000"},
      {"%n-%t", "/m/clip.mp4", -3, "clip-0-00-00.000"},
      {"%n %d", "/m/clip.mp4", 0, "clip 2026-12-18_08-30-15"},
      // What the medium's name brings in: separators and unsafe characters go.
      {"%n", "/m/a:b*c?d\"e<f>g|h\\i.mp4", 0, "abcdefghi"},
      {"%n", QStringLiteral("/m/\x01tab\there\n.mp4"), 0, "tabhere"},
      {"%n", "/m/.hidden.mp4", 0, "hidden"},
      {"%n", "/m/ spaced .mp4", 0, "spaced"},
      {"%n", "/m/noext", 0, "noext"},
      {"%n", QStringLiteral("/m/Ünïcode 日本.mkv"), 0, QStringLiteral("Ünïcode 日本")},
      // Addresses: the name of their path, else their host.
      {"%n", "http://radio.example/live/stream.mp3?x=1", 0, "stream"},
      {"%n", "https://radio.example/", 0, "radio.example"},
      {"%n", "file:///m/from%20url.mkv", 0, "from url"},
      // The template itself cannot leave the folder, and keeps other text.
      {"../%n", "/m/a.mp4", 0, "a"},
      {"shot %% %x 100%", "/m/a.mp4", 0, "shot % %x 100%"},
      {"", "/m/a.mp4", 0, "screenshot"},
      {"%n", "/m/???.mp4", 0, "screenshot"},
      {"%n", "/m/" + QString(300, QLatin1Char('x')) + ".mp4", 0, QString(200, QLatin1Char('x'))},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScreenshotBaseName(QLatin1String(c.Template), c.Medium, c.Seconds, now), c.Want)
        << c.Template << " " << c.Medium.toStdString();
  // Multi-byte characters are cut whole.
  const QString wide = ScreenshotBaseName("%n", "/m/" + QString(150, QChar(0x65E5)) + ".mkv", 0, now);
  EXPECT_LE(wide.toUtf8().size(), 200);
  EXPECT_EQ(wide, QString(wide.size(), QChar(0x65E5)));
}

TEST(ScreenshotNames, FormatsByNameAndNumberedNames) {
  EXPECT_EQ(ScreenshotFormatNamed("PNG"), TScreenshotFormat::Png);
  EXPECT_EQ(ScreenshotFormatNamed(" png "), TScreenshotFormat::Png);
  EXPECT_EQ(ScreenshotFormatNamed("JPEG"), TScreenshotFormat::Jpeg);
  EXPECT_EQ(ScreenshotFormatNamed("jpg"), TScreenshotFormat::Jpeg);
  EXPECT_EQ(ScreenshotFormatNamed("gif"), std::nullopt);
  EXPECT_EQ(ScreenshotFormatNamed(""), std::nullopt);
  for (TScreenshotFormat f : {TScreenshotFormat::Png, TScreenshotFormat::Jpeg})
    EXPECT_EQ(ScreenshotFormatNamed(ScreenshotFormatName(f)), f);
  EXPECT_EQ(ScreenshotSuffix(TScreenshotFormat::Png), "png");
  EXPECT_EQ(ScreenshotSuffix(TScreenshotFormat::Jpeg), "jpg");
  EXPECT_EQ(NumberedFileName("a", "png", 1), "a.png");
  EXPECT_EQ(NumberedFileName("a", "png", 2), "a (2).png");
  EXPECT_TRUE(DefaultScreenshotFolder().endsWith("/Quillon"));
}

// The folder is made, the picture gets the size asked for, and a name that
// is taken (by a screenshot or anything else) is never written over.
TEST(ScreenshotFiles, WrittenNewAtTheVideoSizeAndNeverOverAFile) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("Pictures/Quillon");
  const QImage picture = GradientImage(96, 60); // the view's width, rounded for the scaler
  const TScreenshotWritten first = WriteScreenshot(picture, QSize(100, 60), folder, "shot", TScreenshotFormat::Png);
  ASSERT_EQ(first.Error, QString());
  EXPECT_EQ(first.File, folder + "/shot.png");
  EXPECT_EQ(TStartFolder::Read(first.File).left(4), PngMagic);
  EXPECT_EQ(QImage(first.File).size(), QSize(100, 60));
  const QByteArray firstBytes = TStartFolder::Read(first.File);

  TStartFolder::Write(folder + "/shot (3).png", "kept");
  QStringList names;
  for (int i = 0; i < 2; ++i)
    names << WriteScreenshot(picture, QSize(), folder, "shot", TScreenshotFormat::Png).File;
  EXPECT_EQ(names, (QStringList{folder + "/shot (2).png", folder + "/shot (4).png"}));
  EXPECT_EQ(QImage(names[0]).size(), QSize(96, 60)) << "no size: the picture's own";
  EXPECT_EQ(TStartFolder::Read(first.File), firstBytes);
  EXPECT_EQ(TStartFolder::Read(folder + "/shot (3).png"), "kept");

  const TScreenshotWritten jpeg = WriteScreenshot(picture, QSize(96, 60), folder, "shot", TScreenshotFormat::Jpeg);
  EXPECT_EQ(jpeg.File, folder + "/shot.jpg");
  EXPECT_EQ(TStartFolder::Read(jpeg.File).left(3), JpegMagic);
  EXPECT_LT(MeanPixelDifference(QImage(jpeg.File), picture), 20);

  // Failures say why and leave nothing behind.
  TStartFolder::Write(dir.filePath("plain"), "a file, not a folder");
  const TScreenshotWritten noFolder = WriteScreenshot(picture, QSize(), dir.filePath("plain/sub"), "shot",
                                                      TScreenshotFormat::Png);
  EXPECT_EQ(noFolder.File, QString());
  EXPECT_TRUE(noFolder.Error.contains("cannot be made")) << noFolder.Error.toStdString();
  EXPECT_TRUE(WriteScreenshot(QImage(), QSize(), folder, "none", TScreenshotFormat::Png).Error.contains("no picture"));
  EXPECT_FALSE(QFileInfo::exists(folder + "/none.png"));
}

// Pictures taken one after another are written in that order on the
// controller's thread; how each ended comes back on the main thread.
TEST(ScreenshotController, WritesOffTheMainThreadAndTellsHowEachEnded) {
  QTemporaryDir dir;
  TScreenshotOptions options;
  options.Folder = dir.filePath("shots");
  TScreenshotController shots;
  QSignalSpy saved(&shots, &TScreenshotController::Saved);
  QSignalSpy status(&shots, &TScreenshotController::Status);
  QImage picture = GradientImage(64, 48);
  ASSERT_TRUE(shots.Take(picture, QSize(64, 48), "/m/clip.mp4", 5, options));
  picture.fill(Qt::black); // the view draws on: what was taken stays
  options.Format = TScreenshotFormat::Jpeg;
  ASSERT_TRUE(shots.Take(GradientImage(64, 48), QSize(), "/m/clip.mp4", 5, options));
  options.Format = TScreenshotFormat::Png;
  ASSERT_TRUE(shots.Take(GradientImage(64, 48), QSize(64, 48), "/m/clip.mp4", 5, options));
  ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 3; }, 5000));
  EXPECT_EQ(shots.Waiting(), 0);
  const QString base = options.Folder + "/clip-0-00-05.000";
  EXPECT_EQ(saved[0][0].toString(), base + ".png");
  EXPECT_EQ(saved[1][0].toString(), base + ".jpg");
  EXPECT_EQ(saved[2][0].toString(), base + " (2).png");
  EXPECT_LT(MeanPixelDifference(QImage(base + ".png"), GradientImage(64, 48)), 1);
  EXPECT_EQ(status[0][0].toString(), "Screenshot saved to " + base + ".png");

  status.clear();
  EXPECT_FALSE(shots.Take(QImage(), QSize(), "/m/clip.mp4", 5, options));
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(), "There is no picture on screen to save.");
  TStartFolder::Write(dir.filePath("plain"), "a file, not a folder");
  options.Folder = dir.filePath("plain/shots");
  ASSERT_TRUE(shots.Take(GradientImage(8, 8), QSize(), "/m/clip.mp4", 5, options));
  ASSERT_TRUE(QTest::qWaitFor([&] { return status.count() == 2; }, 5000));
  EXPECT_TRUE(status[1][0].toString().startsWith("The screenshot was not saved: The folder"))
      << status[1][0].toString().toStdString();
  EXPECT_EQ(saved.count(), 3);
}

// The resume margin and the screenshot options are kept with the other
// options; stored values out of range, or unknown, give the defaults' place.
TEST(PlaybackOptions, ResumeMarginAndScreenshotOptionsOutliveTheRun) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const QString file = start.Folders.DataFile("Options.cds");
  TSettings defaults;
  EXPECT_EQ(defaults.ResumeMargin, 30);
  EXPECT_EQ(defaults.Screenshots.Format, TScreenshotFormat::Png);
  EXPECT_EQ(defaults.Screenshots.Folder, QString());
  EXPECT_EQ(defaults.Screenshots.Template, "%n-%t");
  {
    TOptionsStore store(file);
    TSettings s;
    s.ResumeMargin = 75;
    s.Screenshots = {TScreenshotFormat::Jpeg, "/home/ann/Shots", "%d %n"};
    store.Save(s);
  }
  TOptionsStore store(file);
  TSettings back;
  ASSERT_TRUE(store.LoadInto(back));
  EXPECT_EQ(back.ResumeMargin, 75);
  EXPECT_EQ(back.Screenshots.Format, TScreenshotFormat::Jpeg);
  EXPECT_EQ(back.Screenshots.Folder, "/home/ann/Shots");
  EXPECT_EQ(back.Screenshots.Template, "%d %n");

  struct Case {
    std::optional<int> Margin;
    QString Format;
    int WantMargin;
    TScreenshotFormat WantFormat;
  } cases[] = {
      {99999, "gif", 3600, TScreenshotFormat::Png},
      {-5, "jpg", 0, TScreenshotFormat::Jpeg},
      {std::nullopt, QString(), 30, TScreenshotFormat::Png},
  };
  for (const Case& c : cases) {
    TOptionsRecord r;
    r.ResumeMargin = c.Margin;
    r.ScreenshotFormat = c.Format;
    TSettings s;
    s.Take(r);
    EXPECT_EQ(s.ResumeMargin, c.WantMargin);
    EXPECT_EQ(s.Screenshots.Format, c.WantFormat);
    EXPECT_EQ(s.Screenshots.Template, "%n-%t") << "an empty template keeps the default";
  }
}

// The "Options" tab's two controls change the settings and the controllers
// at once, and come back as set in the next run.
TEST(PlaybackOptions, TheOptionsTabSetsTheResumeMarginAndTheScreenshotFormat) {
  TDesktopWindow w;
  TMain1& main = *w.Main;
  QSpinBox* margin = Named<QSpinBox>(&main, "ResumeMarginBox");
  QComboBox* format = Named<QComboBox>(&main, "ScreenshotFormatBox");
  EXPECT_EQ(margin->accessibleName(), "Resume after");
  EXPECT_EQ(format->accessibleName(), "Screenshot format");
  EXPECT_EQ(margin->value(), 30);
  EXPECT_EQ(format->currentText(), "PNG");
  main.TabControl1->setCurrentWidget(main.TabItem5);
  margin->setFocus();
  QTest::keyClick(margin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(margin, "90");
  EXPECT_EQ(main.AppParts().Playback.ResumeMargin(), 90);
  format->setCurrentIndex(format->findText("JPEG"));
  EXPECT_EQ(main.AppParts().Settings.Screenshots.Format, TScreenshotFormat::Jpeg);
  EXPECT_EQ(main.AppParts().Playback.ResumeMargin(), 90);
  w.Restart();
  EXPECT_EQ(Named<QSpinBox>(w.Main.get(), "ResumeMarginBox")->value(), 90);
  EXPECT_EQ(Named<QComboBox>(w.Main.get(), "ScreenshotFormatBox")->currentText(), "JPEG");
  EXPECT_EQ(w.Main->AppParts().Playback.ResumeMargin(), 90);
}

// `s` on a playing window: a file of the video's own size (not the view's,
// whose width is rounded for the scaler) in the screenshot folder, named
// for the medium and the time, and the status line says where.
TEST(ScreenshotKey, SavesThePictureAtTheVideosSize) {
  const std::string video =
      MakeFixture("shot_100x60.mp4", "-f lavfi -i testsrc=size=100x60:rate=25:duration=10 -f lavfi -i "
                                     "sine=frequency=1000:duration=10 -c:v libx264 -preset ultrafast -g 25 "
                                     "-pix_fmt yuv420p -c:a aac -shortest");
  QTemporaryDir pictures;
  TDesktopWindow w;
  TAppParts& parts = w.Main->AppParts();
  parts.Settings.Screenshots.Folder = pictures.filePath("Quillon");
  QSignalSpy saved(&parts.Screenshots, &TScreenshotController::Saved);
  w.Play(video);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !w.Main->AVView1->Bitmap().isNull(); }, 5000));
  EXPECT_NE(w.Main->AVView1->Bitmap().width(), 100) << "the view's picture is not the video's size";
  w.Key('s');
  ASSERT_TRUE(ProcessEventsUntil([&] { return saved.count() == 1; }, 5000));
  const QString file = saved[0][0].toString();
  EXPECT_TRUE(file.startsWith(pictures.filePath("Quillon/shot_100x60-0-00-"))) << file.toStdString();
  EXPECT_TRUE(file.endsWith(".png"));
  EXPECT_EQ(QImage(file).size(), QSize(100, 60));
  EXPECT_EQ(w.Main->Label1->text(), "Screenshot saved to " + file);

  parts.Settings.Screenshots.Format = TScreenshotFormat::Jpeg;
  w.Key('s');
  ASSERT_TRUE(ProcessEventsUntil([&] { return saved.count() == 2; }, 5000));
  EXPECT_TRUE(saved[1][0].toString().endsWith(".jpg"));
  EXPECT_EQ(QImage(saved[1][0].toString()).size(), QSize(100, 60));
  EXPECT_FALSE(QFileInfo::exists(w.Start.Folders.DataFile("a.bmp"))) << "the capture's snapshot is not taken";
  EXPECT_TRUE(w.Main->Image1->pixmap().isNull());
}
