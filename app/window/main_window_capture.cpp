// TMain1's "Capture / Sent" tab: the snapshot of the picture on screen,
// saving it, and swapping the main area between the video and the picture.
#include "app/capture/picture_files.h"
#include "app/window/main_window.h"
#include "widgets/av_view.h"
#include "engine/av_player.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

void TMain1::ConnectCapture() {
  connect(Capture, &QPushButton::clicked, this, &TMain1::CaptureClick);
  connect(Save2Btn, &QPushButton::clicked, this, &TMain1::Save2BtnClick);
  connect(ToggleBtn, &QPushButton::clicked, this, &TMain1::ToggleBtnClick);
}

// The view's picture goes to "a.bmp" in the data folder; the snapshot shown
// is what that file reads back.
void TMain1::CaptureClick() {
  if (AVView1->Bitmap().isNull()) {
    Label1->setText(QStringLiteral("There is no picture on screen to capture."));
    return;
  }
  const QString work = FOLDERS.DataFile(QStringLiteral("a.bmp"));
  const QString error = WritePicture(AVView1->Bitmap(), work);
  if (!error.isEmpty()) {
    Label1->setText(error);
    return;
  }
  const QImage shot(work);
  if (shot.isNull()) {
    Label1->setText(QStringLiteral("%1 cannot be read back.").arg(work));
    return;
  }
  Image1->setPixmap(QPixmap::fromImage(shot));
  Image1->show();
  Image1->repaint();
  Image2->setPixmap(Image1->pixmap());
}

void TMain1::Save2BtnClick() {
  if (Image1->pixmap().isNull()) {
    Label1->setText(QStringLiteral("There is no picture to save: take one with Capture first."));
    return;
  }
  QFileDialog* dialog = SaveDialog1();
  dialog->setWindowTitle(QStringLiteral("Enter File Name to Save Screen Capture"));
  dialog->setNameFilter(QStringLiteral("Bitmap or JPeg Files (*.bmp *jpg)"));
  // A name without extension becomes JPEG with ".jpg" (SnapshotFileName).
  dialog->setDefaultSuffix(QString());
  disconnect(FSaveSnapshotChosen);
  FSaveSnapshotChosen = connect(dialog, &QFileDialog::fileSelected, this, &TMain1::SaveSnapshotAs);
  // The dialog is shared: the choice is taken from this showing only.
  connect(dialog, &QDialog::finished, this, [this] { disconnect(FSaveSnapshotChosen); }, Qt::SingleShotConnection);
  dialog->open();
}

void TMain1::SaveSnapshotAs(const QString& Chosen) {
  const QString file = SnapshotFileName(Chosen);
  const QString error = WritePicture(Image1->pixmap().toImage(), file);
  Label1->setText(error.isEmpty() ? QStringLiteral("Picture saved to %1").arg(file) : error);
}

// Toggling to the picture pauses playback; toggling back leaves it paused.
void TMain1::ToggleBtnClick() {
  if (!Image2->isHidden()) {
    Image2->hide();
    AVView1->show();
    return;
  }
  AVView1->hide();
  if (Player && Player->Playing())
    Player->Pause();
  Image2->show();
  Image2->repaint();
}
