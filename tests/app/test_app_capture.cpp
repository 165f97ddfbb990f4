// The snapshot: picture files by extension, and the "Capture / Sent" tab
// driven over a playing medium.
#include "app/capture/picture_files.h"
#include "widgets/av_view.h"
#include "tests/app/window_fixture.h"
#include "tests/fixtures.h"

#include <QFileDialog>
#include <QLabel>

namespace {

// The first bytes of a file: "BM" for a bitmap, FF D8 FF for JPEG.
QByteArray Magic(const QString& File, int Count) {
  return TStartFolder::Read(File).left(Count);
}

const QByteArray BmpMagic("BM");
const QByteArray JpegMagic("\xFF\xD8\xFF", 3);

} // namespace

TEST(PictureFiles, TheExtensionChoosesTheFormatAndNoneGivesJpeg) {
  struct Case {
    const char* Chosen;
    const char* Written;
  } cases[] = {
      {"/p/shot", "/p/shot.jpg"},          {"/p/shot.bmp", "/p/shot.bmp"},
      {"/p/shot.JPG", "/p/shot.JPG"},      {"/p/my.dir/shot", "/p/my.dir/shot.jpg"},
      {"/p/shot.png", "/p/shot.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SnapshotFileName(c.Chosen), c.Written) << c.Chosen;

  QTemporaryDir dir;
  const QImage picture = GradientImage(64, 48);
  const QString bmp = dir.filePath("a.bmp"), jpg = dir.filePath("b.JPG"), jpeg = dir.filePath("c.jpeg");
  for (const QString& f : {bmp, jpg, jpeg})
    ASSERT_EQ(WritePicture(picture, f), QString()) << f.toStdString();
  EXPECT_EQ(Magic(bmp, 2), BmpMagic);
  EXPECT_EQ(Magic(jpg, 3), JpegMagic);
  EXPECT_EQ(Magic(jpeg, 3), JpegMagic);
  EXPECT_EQ(MeanPixelDifference(QImage(bmp), picture), 0) << "a bitmap keeps every pixel";
  EXPECT_LT(MeanPixelDifference(QImage(jpg), picture), 20);

  // Failures say why and leave what was there.
  TStartFolder::Write(bmp, "kept");
  EXPECT_TRUE(WritePicture(QImage(), bmp).contains("no picture"));
  EXPECT_EQ(TStartFolder::Read(bmp), "kept");
  EXPECT_TRUE(WritePicture(picture, dir.filePath("x.nosuchformat")).contains("nosuchformat"));
  EXPECT_FALSE(WritePicture(picture, dir.filePath("missing/folder/x.bmp")).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.nosuchformat")));
}

namespace {

class CaptureTab : public ::testing::Test {
protected:
  void SetUp() override { qApp->setStyleSheet(QString()); }

  // Plays the small fixture until the view shows a picture, then pauses.
  static void PlayAndPause(TTestWindow& W) {
    W.Player->SetLoop(true);
    W.Player->OpenMovie(QString::fromStdString(SmallVideoFixture()), false, true);
    W.Player->Play();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !W.Main->AVView1->Bitmap().isNull() && W.Player->Position() > 0.3; }, 5000));
    W.Player->Pause();
    QTest::qWait(200); // a picture already on its way lands
  }

  TStartFolder Start;
};

} // namespace

TEST_F(CaptureTab, CaptureWritesTheViewsPictureAndSaveWritesJpegOrBitmap) {
  TTestWindow w(Start, true);
  TMain1& m = *w.Main;
  w.ClickTab(3);
  // Nothing on screen yet: said, and no work file.
  QTest::mouseClick(m.Capture, Qt::LeftButton);
  EXPECT_FALSE(QFileInfo::exists(Start.Folders.DataFile("a.bmp")));
  EXPECT_FALSE(m.Label1->text().isEmpty());
  QTest::mouseClick(m.Save2Btn, Qt::LeftButton);
  EXPECT_FALSE(m.SaveDialog1()->isVisible()) << "no snapshot to save";

  PlayAndPause(w);
  if (HasFatalFailure())
    return;
  QTest::mouseClick(m.Capture, Qt::LeftButton);
  const QString work = Start.Folders.DataFile("a.bmp");
  ASSERT_EQ(Magic(work, 2), BmpMagic);
  const QImage onScreen = m.AVView1->Bitmap();
  EXPECT_EQ(MeanPixelDifference(QImage(work), onScreen.convertToFormat(QImage::Format_RGB32)), 0);
  EXPECT_EQ(MeanPixelDifference(m.Image1->pixmap().toImage(), QImage(work)), 0);
  EXPECT_EQ(MeanPixelDifference(m.Image2->pixmap().toImage(), QImage(work)), 0);
  EXPECT_TRUE(m.Image1->isVisible());
  EXPECT_TRUE(m.Image2->isHidden()) << "shown only when toggled in";

  // A later capture overwrites the work file.
  w.Player->SetPosition(1.2);
  ASSERT_TRUE(ProcessEventsUntil([&] { return MeanPixelDifference(m.AVView1->Bitmap(), onScreen) > 1; }, 5000));
  QTest::mouseClick(m.Capture, Qt::LeftButton);
  EXPECT_GT(MeanPixelDifference(QImage(work), onScreen), 1);

  // Saving: a name without extension gets ".jpg" and JPEG; ".bmp" a bitmap.
  const QImage snapshot = m.Image1->pixmap().toImage();
  QTemporaryDir out;
  struct Case {
    const char* Typed;
    const char* Written;
    const QByteArray& Magic;
  } cases[] = {{"shot", "shot.jpg", JpegMagic}, {"shot.bmp", "shot.bmp", BmpMagic}};
  for (const Case& c : cases) {
    QTest::mouseClick(m.Save2Btn, Qt::LeftButton);
    QFileDialog* dialog = m.SaveDialog1();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 2000));
    EXPECT_EQ(dialog->windowTitle(), "Enter File Name to Save Screen Capture");
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Bitmap or JPeg Files (*.bmp *jpg)"}));
    dialog->selectFile(out.filePath(c.Typed));
    static_cast<QDialog*>(dialog)->accept(); // as its Save button does
    const QString written = out.filePath(c.Written);
    ASSERT_TRUE(QFileInfo::exists(written)) << c.Written;
    EXPECT_EQ(Magic(written, c.Magic.size()), c.Magic) << c.Written;
    // JPEG blurs the fixture's sharp edges; another picture is far off.
    EXPECT_LT(MeanPixelDifference(QImage(written), snapshot), 20) << c.Written;
  }
  EXPECT_FALSE(QFileInfo::exists(out.filePath("shot"))) << "nothing under the bare name";
  // Cancelled: nothing written, and the dialog's next use saves nothing.
  QTest::mouseClick(m.Save2Btn, Qt::LeftButton);
  m.SaveDialog1()->reject();
  emit m.SaveDialog1()->fileSelected(out.filePath("other.bmp"));
  EXPECT_FALSE(QFileInfo::exists(out.filePath("other.bmp")));
}

TEST_F(CaptureTab, ToggleTwiceReturnsToTheVideoPaused) {
  TTestWindow w(Start, true);
  TMain1& m = *w.Main;
  PlayAndPause(w);
  if (HasFatalFailure())
    return;
  w.ClickTab(3);
  QTest::mouseClick(m.Capture, Qt::LeftButton);
  w.Player->Play();
  ASSERT_FALSE(w.Player->Paused());
  QTest::mouseClick(m.ToggleBtn, Qt::LeftButton);
  QTest::qWait(50); // the layout places what is shown
  EXPECT_TRUE(m.Image2->isVisible());
  EXPECT_FALSE(m.AVView1->isVisible());
  EXPECT_TRUE(w.Player->Paused()) << "the picture in place of the video pauses it";
  EXPECT_EQ(m.Image2->geometry(), m.Layout1->rect()) << "the picture fills the area";
  QTest::mouseClick(m.ToggleBtn, Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_FALSE(m.Image2->isVisible());
  EXPECT_TRUE(m.AVView1->isVisible());
  EXPECT_EQ(m.AVView1->geometry(), m.Layout1->rect());
  EXPECT_TRUE(w.Player->Paused()) << "toggling back does not resume";
}
