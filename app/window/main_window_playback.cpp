// TMain1's playback: the toolbar's playing buttons, the address field, the
// seek and volume bars, the two timers, the time labels, the resume offer,
// the radio title, subtitles over the picture and the seek bar's pictures.
//
// The handlers forward to the playback controller, and the window renders
// what it reports. A failed open changes nothing shown: caption, History
// and bars stay as they were.
#include "app/desktop/desktop_controller.h"
#include "app/playback/open_filter.h"
#include "app/playback/play_position.h"
#include "app/playback/playback_controller.h"
#include "app/playback/player_events.h"
#include "app/playback/speed_steps.h"
#include "app/window/main_window.h"
#include "app/window/seek_thumbnail.h"
#include "app/window/subtitle_overlay.h"
#include "widgets/av_view.h"
#include "preview/thumbnail_provider.h"

#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

// Events of the controls the playback handlers follow: keys and double
// clicks of the address field, the seek bar's size and hovering, the
// view's size.
class TPlaybackFilter : public QObject {
public:
  explicit TPlaybackFilter(TMain1* Window) : QObject(Window), FWindow(Window) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    TMain1& w = *FWindow;
    const QEvent::Type type = Event->type();
    if (Watched == w.Edit1) {
      if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
          w.Edit1KeyDown(key);
          return true;
        }
      } else if (type == QEvent::MouseButtonDblClick) {
        w.Edit1DblClick();
        return true;
      }
    } else if (Watched == w.TrackBar1) {
      if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show)
        w.PlaceTimeLabels();
      else if (type == QEvent::MouseMove)
        w.SeekBarHover(static_cast<QMouseEvent*>(Event)->position().toPoint().x());
      else if (type == QEvent::Leave || type == QEvent::Hide)
        w.SeekBarLeft();
    } else if (Watched == w.AVView1 && type == QEvent::Resize) {
      w.SubtitleOverlay->setGeometry(w.AVView1->rect());
    }
    return false;
  }

private:
  TMain1* FWindow;
};

namespace {

QLabel* TimeLabel(QWidget* Parent, const char* Name, const QString& Caption, Qt::Alignment Align) {
  auto* label = new QLabel(QStringLiteral("0:00:00"), Parent);
  label->setObjectName(QLatin1String(Name));
  // Read as the time it shows; the caption says which time it is.
  label->setAccessibleDescription(Caption);
  label->setAlignment(Align | Qt::AlignVCenter);
  label->resize(90, 20);
  label->hide();
  return label;
}

} // namespace

void TMain1::BuildPlayback() {
  auto* filter = new TPlaybackFilter(this);
  FPlaybackFilter = filter;
  Edit1->installEventFilter(filter);
  TrackBar1->installEventFilter(filter);
  TrackBar1->setMouseTracking(true);
  TrackBar1->setProperty("Tag", 0);
  AVView1->installEventFilter(filter);
  connect(TrackBar1, &QSlider::valueChanged, this, &TMain1::TrackBar1Change);
  connect(TrackBar2, &QSlider::valueChanged, this, &TMain1::TrackBar2Change);

  ElapsedLabel = TimeLabel(TabItem1, "ElapsedLabel", QStringLiteral("Elapsed"), Qt::AlignLeft);
  TotalLabel = TimeLabel(TabItem1, "TotalLabel", QStringLiteral("Total"), Qt::AlignRight);

  // Its accessible name is its caption, "Resume at h:mm:ss" once offered.
  ResumeBtn = new QPushButton(QStringLiteral("Resume"), StatusBar1);
  ResumeBtn->setObjectName(QStringLiteral("ResumeBtn"));
  ResumeBtn->setFlat(true);
  ResumeBtn->hide();
  StatusBar1->addPermanentWidget(ResumeBtn);
  connect(ResumeBtn, &QPushButton::clicked, this, &TMain1::ResumeBtnClick);

  TPlaybackController& playback = Playback();
  SubtitleOverlay = new TSubtitleOverlay(AVView1);
  SubtitleOverlay->Held = [&playback] { return playback.Paused(); };
  SeekThumbnail = new TSeekThumbnail(this);

  Thumbnails = new TThumbnailProvider(this);
  Thumbnails->setObjectName(QStringLiteral("Thumbnails"));
  connect(Thumbnails, &TThumbnailProvider::thumbnailReady, this, [this](double Seconds, const QImage& Image) {
    if (Image.isNull() || FHoverX < 0 || !TrackBar1->isVisible()) {
      SeekThumbnail->hide();
      return;
    }
    SeekThumbnail->ShowAt(Image, Seconds, TrackBar1->mapTo(this, QPoint(FHoverX, -4)), ChapterTitleAt(Seconds));
  });

  connect(&playback, &TPlaybackController::OpenBegins, this, &TMain1::OpenBegins);
  connect(&playback, &TPlaybackController::Opened, this, &TMain1::Opened);
  connect(&playback, &TPlaybackController::OpenFailed, this, &TMain1::OpenFailed);
  connect(&playback, &TPlaybackController::ResumeOffered, this, &TMain1::OfferResume);
  connect(&playback, &TPlaybackController::SpeedChanged, this, &TMain1::SetSeekBarMaximum);
  connect(&playback, &TPlaybackController::TitleChanged, this, &TMain1::Status);
  connect(&playback, &TPlaybackController::Status, this, &TMain1::Status);
  connect(playback.Events(), &TPlayerEvents::Subtitle, this, [this](const QString& Text) {
    if (!Desktop().SubtitleFileShown())
      SubtitleOverlay->ShowText(Text, true);
  });
}

void TMain1::Status(const QString& Text) {
  Label1->setText(Text);
}

// --- what the controller reports ---------------------------------------------

// Whatever showed the previous medium goes.
void TMain1::OpenBegins() {
  AudioPicture1->hide();
  ResumeBtn->hide();
  SeekThumbnail->hide();
  SubtitleOverlay->ShowText(QString(), false);
  Thumbnails->close();
}

void TMain1::Opened(TOpenKind Kind, const QString& Path) {
  ShowPlaybackControls();
  SetSeekBarMaximum();
  if (Kind == TOpenKind::Dialog)
    Desktop().ApplyVolume();
  switch (Kind) {
  case TOpenKind::Dialog:
  case TOpenKind::Received:
    setWindowTitle(QStringLiteral("Quillon Media Player - ") + CURRENT_PATH);
    break;
  case TOpenKind::Address:
  case TOpenKind::Internet:
    break;
  case TOpenKind::CommandLine:
    setWindowTitle(QStringLiteral("Quillon Media Player - ") + CURRENT_PATH);
    Status(CURRENT_PATH);
    break;
  case TOpenKind::Selection:
  case TOpenKind::List:
  case TOpenKind::Favorite:
    Edit1->setText(CURRENT_PATH);
    Edit1->show();
    if (Kind == TOpenKind::Favorite)
      Status(CURRENT_PATH);
    break;
  }
  Thumbnails->open(Path);
  ShowAudioPicture();
}

// A medium without video shows its cover where the picture would be, or
// else its name; the cover may come a moment after the start (Timer1).
void TMain1::ShowAudioPicture() {
  const TAudioPicture picture = Desktop().AudioPicture();
  if (!picture.AudioOnly) {
    AudioPicture1->hide();
    return;
  }
  AudioPicture1->setAccessibleName(picture.Title);
  if (!picture.Cover.isNull()) {
    AudioPicture1->setPixmap(QPixmap::fromImage(
        picture.Cover.scaled(Layout1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    FCoverShown = true;
  } else {
    AudioPicture1->setText(picture.Title);
    FCoverShown = false;
  }
  AudioPicture1->show();
}

void TMain1::OpenFailed(const QString& Path, const QString& Message) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillon Media Player"),
                              QStringLiteral("Can not open %1\n\n%2").arg(Path, Message), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("OpenError"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TMain1::OfferResume(double Seconds) {
  ResumeBtn->setText(QStringLiteral("Resume at %1").arg(ClockText(Seconds)));
  ResumeBtn->show();
}

void TMain1::ShowPlaybackControls() {
  for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(TrackBar2),
                     static_cast<QWidget*>(ElapsedLabel), static_cast<QWidget*>(TotalLabel)})
    w->show();
  PlaceTimeLabels();
}

void TMain1::SetSeekBarMaximum() {
  const TPlaybackController& playback = Playback();
  if (!playback.Ready())
    return;
  const double maximum = playback.Duration() * playback.SeekBarFactor() * SeekBarScale;
  TrackBar1->setProperty("Tag", 1);
  TrackBar1->setMaximum(std::isfinite(maximum) ? static_cast<int>(std::clamp(maximum, 0.0, double(INT_MAX))) : 0);
  TrackBar1->setProperty("Tag", 0);
  // A live stream has no end to seek towards: "live", and a bar that
  // cannot be moved.
  const bool live = playback.Live();
  TrackBar1->setEnabled(!live);
  TotalLabel->setText(live ? QStringLiteral("live") : ClockText(playback.Duration()));
}

void TMain1::PlaceTimeLabels() {
  const QRect bar = TrackBar1->geometry();
  ElapsedLabel->move(bar.left(), bar.bottom() + 2);
  TotalLabel->move(bar.right() - TotalLabel->width(), bar.bottom() + 2);
}

void TMain1::ResumeBtnClick() {
  ResumeBtn->hide();
  Playback().Resume();
}

// --- handlers ----------------------------------------------------------------

void TMain1::OpnBtn1DblClick() {
  QFileDialog* dialog = OpenDialog1();
  dialog->setNameFilters(OpenDialogFilters());
  dialog->disconnect(this);
  connect(dialog, &QFileDialog::filesSelected, this, &TMain1::PlaySelection);
  dialog->open();
}

// Files (or addresses) played one after another, from the first: the open
// dialog's multiple selection, a drop, a second start's arguments.
void TMain1::PlaySelection(const QStringList& Paths) {
  Playback().OpenSelection(Paths);
}

void TMain1::InternetBtn1Click() {
  if (InternetBtn1->property("Tag").toInt() == 0) {
    Edit1->show();
    InternetBtn1->setProperty("Tag", 1);
    Edit1->setFocus();
    return;
  }
  InternetBtn1->setProperty("Tag", 0);
  Edit1->hide();
  Playback().OpenAddress(Edit1->text(), true);
}

void TMain1::Edit1KeyDown(int Key) {
  if (Key != Qt::Key_Return && Key != Qt::Key_Enter)
    return;
  InternetBtn1->setProperty("Tag", 0);
  Playback().OpenAddress(Edit1->text(), false);
}

void TMain1::Edit1DblClick() {
  Edit1->hide();
}

void TMain1::PlayBtnClick() {
  Playback().Play();
}

void TMain1::StopBtnClick() {
  Playback().Pause();
}

void TMain1::StepFrwdBtnClick() {
  Playback().StepForward();
}

void TMain1::SlowBtnClick() {
  Playback().StepSpeed(-1);
}

void TMain1::FastBtnClick() {
  Playback().StepSpeed(1);
}

// The thumb was released (or the bar clicked or keyed): a seek to the
// nearest whole second. The timer's own moves set Tag and seek nothing.
void TMain1::TrackBar1Change(int Value) {
  if (TrackBar1->property("Tag").toInt() != 0)
    return;
  Playback().SeekTo(static_cast<double>(Value) / SeekBarScale);
}

void TMain1::Timer1Timer() {
  TPlaybackController& playback = Playback();
  if (playback.PlayingPath().isEmpty())
    return;
  const double position = playback.Position();
  playback.PollTitle();
  if (AudioPicture1->isVisible() && !FCoverShown)
    ShowAudioPicture();
  if (TabControl1->currentWidget() != TabItem1)
    return;
  if (std::isfinite(position) && !TrackBar1->isSliderDown()) {
    TrackBar1->setProperty("Tag", 1);
    TrackBar1->setValue(static_cast<int>(std::clamp(position * SeekBarScale, 0.0, double(INT_MAX))));
    TrackBar1->setProperty("Tag", 0);
  }
  ElapsedLabel->setText(ClockText(position));
}

void TMain1::Timer2Timer() {
  Playback().SelectionTick();
}

void TMain1::PlayParmFile() {
  Playback().Open(std::exchange(PARM_FILE, QString()), TOpenKind::CommandLine);
}

void TMain1::PlayMedia(const QString& Path, bool Favorite) {
  Playback().Open(Path, Favorite ? TOpenKind::Favorite : TOpenKind::List);
}

// The picture under the pointer's place on the seek bar.
void TMain1::SeekBarHover(int X) {
  FHoverX = std::clamp(X, 0, TrackBar1->width());
  const TPlaybackController& playback = Playback();
  if (!playback.Ready() || !Thumbnails->available() || TrackBar1->maximum() <= 0 || TrackBar1->width() <= 0)
    return;
  const double fraction = std::clamp(static_cast<double>(X) / TrackBar1->width(), 0.0, 1.0);
  const double seconds = std::min(fraction * TrackBar1->maximum() / SeekBarScale, playback.Duration());
  Thumbnails->request(seconds);
}

void TMain1::SeekBarLeft() {
  FHoverX = -1;
  SeekThumbnail->hide();
}
