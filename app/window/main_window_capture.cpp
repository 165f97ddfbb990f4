// TMain1's "Capture / Sent" tab: the snapshot of the picture on screen,
// saving it (the capture controller's), and swapping the main area between
// the video and the picture. And the screenshot key's files (the
// screenshot controller's).
#include "app/capture/capture_controller.h"
#include "app/capture/screenshot_controller.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"
#include "widgets/av_view.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

TCaptureController& TMain1::CaptureControl() const {
  return Parts.Capture;
}

void TMain1::ConnectCapture() {
  connect(Capture, &QPushButton::clicked, this, &TMain1::CaptureClick);
  connect(Save2Btn, &QPushButton::clicked, this, &TMain1::Save2BtnClick);
  connect(ToggleBtn, &QPushButton::clicked, this, &TMain1::ToggleBtnClick);
  connect(&CaptureControl(), &TCaptureController::Status, this, &TMain1::Status);
  connect(&Screenshots(), &TScreenshotController::Status, this, &TMain1::Status);
  connect(&CaptureControl(), &TCaptureController::Taken, this, [this](const QImage& Shot) {
    Image1->setPixmap(QPixmap::fromImage(Shot));
    Image1->show();
    Image1->repaint();
    Image2->setPixmap(Image1->pixmap());
  });
}

TScreenshotController& TMain1::Screenshots() const {
  return Parts.Screenshots;
}

// The view's picture is the player's, its width rounded for the scaler:
// the file gets the video's own size back.
void TMain1::SaveScreenshot() {
  const TPlaybackController& playback = Playback();
  if (playback.PlayingPath().isEmpty()) {
    Status(QStringLiteral("There is no picture on screen to save."));
    return;
  }
  Screenshots().Take(AVView1->Bitmap(), playback.VideoSize(), playback.PlayingPath(), playback.Position(), Parts.Settings.Screenshots);
}

// The view's picture becomes the snapshot shown here and over the video.
void TMain1::CaptureClick() {
  CaptureControl().Take(AVView1->Bitmap());
}

void TMain1::Save2BtnClick() {
  if (Image1->pixmap().isNull()) {
    Status(QStringLiteral("There is no picture to save: take one with Capture first."));
    return;
  }
  QFileDialog* dialog = SaveDialog1();
  dialog->setWindowTitle(QStringLiteral("Enter File Name to Save Screen Capture"));
  dialog->setNameFilter(QStringLiteral("Bitmap or JPeg Files (*.bmp *jpg)"));
  // A name without extension becomes JPEG with ".jpg" (SnapshotFileName).
  dialog->setDefaultSuffix(QString());
  disconnect(FSaveSnapshotChosen);
  // The picture shown is saved: the snapshot, or a picture received.
  FSaveSnapshotChosen = connect(dialog, &QFileDialog::fileSelected, this,
                                [this](const QString& Chosen) { CaptureControl().Save(Image1->pixmap().toImage(), Chosen); });
  // The dialog is shared: the choice is taken from this showing only.
  connect(dialog, &QDialog::finished, this, [this] { disconnect(FSaveSnapshotChosen); }, Qt::SingleShotConnection);
  dialog->open();
}

// Toggling to the picture pauses playback; toggling back leaves it paused.
void TMain1::ToggleBtnClick() {
  if (!Image2->isHidden()) {
    Image2->hide();
    AVView1->show();
    return;
  }
  AVView1->hide();
  if (Playback().Playing())
    Playback().Pause();
  Image2->show();
  Image2->repaint();
}
