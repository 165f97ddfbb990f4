// TMain1's playback: the toolbar's playing buttons, the address field, the
// seek and volume bars, the two timers, the time labels, the resume offer,
// the radio title, subtitles over the picture and the seek bar's pictures.
//
// Media open on the player's open thread, so the window stays responsive
// while an address connects; the open's end (Started or ConnectionError of
// the player's events) finishes what the handler began. A failed open
// changes nothing shown: caption, History and bars stay as they were.
#include "app/playback/address_options.h"
#include "app/playback/media_selection.h"
#include "app/playback/open_filter.h"
#include "app/playback/play_position.h"
#include "app/playback/player_events.h"
#include "app/playback/icy_title.h"
#include "app/playback/speed_presets.h"
#include "app/playback/subtitle_file.h"
#include "app/window/main_window.h"
#include "app/window/seek_thumbnail.h"
#include "app/window/subtitle_overlay.h"
#include "widgets/av_view.h"
#include "engine/av_player.h"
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
  label->setAccessibleName(Caption);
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

  SubtitleOverlay = new TSubtitleOverlay(AVView1);
  SubtitleOverlay->Held = [this] { return Player && Player->Paused(); };
  SeekThumbnail = new TSeekThumbnail(this);

  Thumbnails = new TThumbnailProvider(this);
  connect(Thumbnails, &TThumbnailProvider::thumbnailReady, this, [this](double Seconds, const QImage& Image) {
    if (Image.isNull() || FHoverX < 0 || !TrackBar1->isVisible()) {
      SeekThumbnail->hide();
      return;
    }
    SeekThumbnail->ShowAt(Image, Seconds, TrackBar1->mapTo(this, QPoint(FHoverX, -4)));
  });

  PlayerEvents = new TPlayerEvents(Player, this);
  connect(PlayerEvents, &TPlayerEvents::Started, this, &TMain1::OpenStarted);
  connect(PlayerEvents, &TPlayerEvents::ConnectionError, this, &TMain1::OpenFailed);
  connect(PlayerEvents, &TPlayerEvents::PlaybackFinished, this, [this] {
    FFinished = true;
    RememberPosition();
  });
  connect(PlayerEvents, &TPlayerEvents::Subtitle, this, [this](const QString& Text) {
    if (!SubtitleFileShown())
      SubtitleOverlay->ShowText(Text, true);
  });
}

void TMain1::Status(const QString& Text) {
  Label1->setText(Text);
}

// --- opening ---------------------------------------------------------------

void TMain1::StartOpen(const QString& Path, TOpenKind Kind, const QStringList& Options) {
  if (!Player)
    return;
  RememberPosition();
  ResumeBtn->hide();
  SeekThumbnail->hide();
  SubtitleOverlay->ShowText(QString(), false);
  ForgetSubtitleFiles();
  FIcyTitle.clear();
  FPlayingPath.clear();
  FFinished = false;
  Thumbnails->close();
  // An open still under way reads the option lines on its thread: it ends
  // (cancelled) before they change.
  if (FOpening)
    Player->CloseMovie();
  FOpening = TOpening{Path, Kind};
  Player->SetOptions(Options);
  try {
    Player->OpenMovie(Path, false, false);
  } catch (const std::exception& e) {
    OpenFailed(QString::fromUtf8(e.what()));
  }
}

// The player has opened FOpening's medium (main thread, inside the open's
// hand-over; nothing here waits).
void TMain1::OpenStarted() {
  if (!FOpening)
    return; // an open the window did not start
  const TOpening opening = *std::exchange(FOpening, std::nullopt);
  FPlayingPath = opening.Path;
  std::optional<double> left;
  try {
    left = ClientDataSet2.Position(opening.Path);
  } catch (const std::exception&) {
  }
  const bool recorded = opening.Kind == TOpenKind::Dialog || opening.Kind == TOpenKind::Address ||
                        opening.Kind == TOpenKind::Selection;
  try {
    if (opening.Kind != TOpenKind::Address && opening.Kind != TOpenKind::Internet)
      Player->Play();
    ShowPlaybackControls();
    SetSeekBarMaximum();
    if (opening.Kind == TOpenKind::Dialog)
      TrackBar2->setValue(static_cast<int>(std::lround((1.0 - Player->Volume()) * 1000)));
  } catch (const std::exception&) {
    return; // the medium opened but does not play: nothing else changes
  }
  switch (opening.Kind) {
  case TOpenKind::Dialog:
    CURRENT_PATH = opening.Path;
    setWindowTitle(QStringLiteral("Quillon Media Player - ") + CURRENT_PATH);
    break;
  case TOpenKind::Address:
    CURRENT_PATH = Edit1->text();
    break;
  case TOpenKind::Internet:
    break;
  case TOpenKind::CommandLine:
    CURRENT_PATH = opening.Path;
    setWindowTitle(QStringLiteral("Quillon Media Player - ") + CURRENT_PATH);
    Status(CURRENT_PATH);
    break;
  case TOpenKind::Selection:
  case TOpenKind::List:
  case TOpenKind::Favorite:
    CURRENT_PATH = opening.Path;
    Edit1->setText(CURRENT_PATH);
    Edit1->show();
    if (opening.Kind == TOpenKind::Favorite)
      Status(CURRENT_PATH);
    break;
  }
  if (recorded)
    AddToHistory();
  if (left && ResumeOffered(*left, Player->Duration())) {
    FResumeAt = *left;
    ResumeBtn->setText(QStringLiteral("Resume at %1").arg(ClockText(*left)));
    ResumeBtn->show();
  }
  FindSubtitlesBeside(opening.Path);
  Thumbnails->open(opening.Path);
}

void TMain1::OpenFailed(const QString& Message) {
  if (!FOpening)
    return;
  const TOpening failed = *std::exchange(FOpening, std::nullopt);
  const QString& path = failed.Path;
  FPlayingPath.clear();
  // A file of a selection that does not open is named and skipped: the
  // next one plays.
  const bool inSelection = failed.Kind == TOpenKind::Dialog || failed.Kind == TOpenKind::Selection;
  if (inSelection && MPLAY_CTN < MEDIA_CTN && MEDIA_ARR[static_cast<size_t>(MPLAY_CTN)] == path)
    QTimer::singleShot(0, this, [this, next = MPLAY_CTN + 1] { PlaySelectionEntry(next); });
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillon Media Player"),
                              QStringLiteral("Can not open %1\n\n%2")
                                  .arg(path, Message.trimmed().isEmpty() ? QStringLiteral("The medium did not open.")
                                                                         : Message.trimmed()),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("OpenError"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TMain1::ShowPlaybackControls() {
  for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(TrackBar2),
                     static_cast<QWidget*>(ElapsedLabel), static_cast<QWidget*>(TotalLabel)})
    w->show();
  PlaceTimeLabels();
}

void TMain1::SetSeekBarMaximum() {
  if (!MediumReady())
    return;
  const double maximum = Player->Duration() * FSpeedFactor * SeekBarScale;
  TrackBar1->setProperty("Tag", 1);
  TrackBar1->setMaximum(std::isfinite(maximum) ? static_cast<int>(std::clamp(maximum, 0.0, double(INT_MAX))) : 0);
  TrackBar1->setProperty("Tag", 0);
  TotalLabel->setText(ClockText(Player->Duration()));
}

void TMain1::PlaceTimeLabels() {
  const QRect bar = TrackBar1->geometry();
  ElapsedLabel->move(bar.left(), bar.bottom() + 2);
  TotalLabel->move(bar.right() - TotalLabel->width(), bar.bottom() + 2);
}

// Where the medium playing was left goes into its latest History record.
void TMain1::RememberPosition() {
  if (!MediumReady() || FPlayingPath.isEmpty() || Player->Duration() <= 0)
    return;
  const double at = FFinished ? Player->Duration() : Player->Position();
  if (!std::isfinite(at))
    return;
  try {
    ClientDataSet2.SetPosition(FPlayingPath, at);
  } catch (const std::exception& e) {
    qWarning("quillon: the position was not kept: %s", e.what());
  }
}

void TMain1::ResumeBtnClick() {
  ResumeBtn->hide();
  if (MediumReady() && Player->Duration() > 0)
    Player->SetPosition(FResumeAt);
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
  if (Paths.isEmpty())
    return;
  const TKeptSelection kept = KeepSelection(Paths);
  for (int i = 0; i < kept.Files.size(); ++i)
    MEDIA_ARR[i] = kept.Files[i];
  MEDIA_CTN = static_cast<int>(kept.Files.size()) - 1;
  if (kept.LeftOut > 0)
    Status(QStringLiteral("%1 files were left out: a selection plays at most %2.").arg(kept.LeftOut).arg(MaxSelection));
  PlaySelectionEntry(0);
}

// Starts opening entry Index of the selection (the next-file step and the
// bus's Next and Previous); false when there is no such entry.
bool TMain1::PlaySelectionEntry(int Index) {
  if (!Player || Index < 0 || Index > MEDIA_CTN)
    return false;
  MPLAY_CTN = Index;
  const QString& path = MEDIA_ARR[static_cast<size_t>(Index)];
  StartOpen(path, Index == 0 ? TOpenKind::Dialog : TOpenKind::Selection, AddressOptions(path));
  return true;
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
  StartOpen(Edit1->text().trimmed(), TOpenKind::Internet, {QStringLiteral("icy=1")});
}

void TMain1::Edit1KeyDown(int Key) {
  if (Key != Qt::Key_Return && Key != Qt::Key_Enter)
    return;
  InternetBtn1->setProperty("Tag", 0);
  StartOpen(Edit1->text().trimmed(), TOpenKind::Address, AddressOptions(Edit1->text()));
}

void TMain1::Edit1DblClick() {
  Edit1->hide();
}

void TMain1::PlayBtnClick() {
  if (!MediumReady() || Player->Duration() == 0)
    return;
  try {
    const TSpeedPreset normal = SpeedPreset(TPlaySpeed::Normal);
    FSpeedFactor = normal.MaximumFactor;
    SetSeekBarMaximum();
    Player->SetVideoFilters(QLatin1String(normal.VideoFilter));
    Player->SetAudioFilters(QLatin1String(normal.AudioFilter));
    Player->Play();
  } catch (const std::exception&) {
  }
}

void TMain1::StopBtnClick() {
  if (!Player)
    return;
  Player->Pause();
  RememberPosition();
}

void TMain1::StepFrwdBtnClick() {
  if (Player)
    Player->StepForward();
}

void TMain1::SlowBtnClick() {
  if (!Player)
    return;
  const TSpeedPreset slower = SpeedPreset(TPlaySpeed::Slower);
  Player->SetVideoFilters(QLatin1String(slower.VideoFilter));
  Player->SetAudioFilters(QLatin1String(slower.AudioFilter));
  FSpeedFactor = slower.MaximumFactor;
  SetSeekBarMaximum();
}

void TMain1::FastBtnClick() {
  if (!Player)
    return;
  const TSpeedPreset faster = SpeedPreset(TPlaySpeed::Faster);
  Player->SetVideoFilters(QLatin1String(faster.VideoFilter));
  Player->SetAudioFilters(QLatin1String(faster.AudioFilter));
  FSpeedFactor = faster.MaximumFactor;
  SetSeekBarMaximum();
  // Stays on video until the program ends.
  Player->SetClockType(clVideo);
}

// The thumb was released (or the bar clicked or keyed): a seek to the
// nearest whole second. The timer's own moves set Tag and seek nothing.
void TMain1::TrackBar1Change(int Value) {
  if (!MediumReady() || TrackBar1->property("Tag").toInt() != 0 || Player->Duration() <= 0)
    return;
  ++FSeekBarSeeks;
  Player->SetPosition(SeekSecond(static_cast<double>(Value) / SeekBarScale));
}

void TMain1::TrackBar2Change(int Value) {
  if (Player)
    Player->SetVolume(1.0 - static_cast<double>(Value) / 1000.0);
}

void TMain1::Timer1Timer() {
  if (!Player || FPlayingPath.isEmpty())
    return;
  double position = NAN;
  try {
    position = Player->Position();
  } catch (const std::exception&) {
  }
  if (FPlayingPath.startsWith(QLatin1String("http://")) || FPlayingPath.startsWith(QLatin1String("https://"))) {
    const QString title = IcyStreamTitle(Player->GetShoutcastMeta());
    if (!title.isEmpty() && title != FIcyTitle) {
      FIcyTitle = title;
      Status(title);
    }
  }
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
  if (!Player || FOpening || MEDIA_CTN <= 0)
    return;
  double position = 0;
  try {
    position = Player->Position();
  } catch (const std::exception&) {
    return;
  }
  if (!SelectionGoesOn(MPLAY_CTN, MEDIA_CTN, position, Player->Duration(), FFinished))
    return;
  PlaySelectionEntry(MPLAY_CTN + 1);
}

void TMain1::PlayParmFile() {
  StartOpen(std::exchange(PARM_FILE, QString()), TOpenKind::CommandLine, {});
}

void TMain1::PlayMedia(const QString& Path, bool Favorite) {
  StartOpen(Path.trimmed(), Favorite ? TOpenKind::Favorite : TOpenKind::List, {});
}

void TMain1::AddToHistory() {
  try {
    ClientDataSet2.Append(TMediaListStore::EntryFor(CURRENT_PATH, QDateTime::currentDateTime()));
  } catch (const std::exception& e) {
    Status(QStringLiteral("History was not updated: ") + QString::fromUtf8(e.what()));
    return;
  }
  RefreshHistoryGrid();
}

// The picture under the pointer's place on the seek bar.
void TMain1::SeekBarHover(int X) {
  FHoverX = std::clamp(X, 0, TrackBar1->width());
  if (!MediumReady() || !Thumbnails->available() || TrackBar1->maximum() <= 0 || TrackBar1->width() <= 0)
    return;
  const double fraction = std::clamp(static_cast<double>(X) / TrackBar1->width(), 0.0, 1.0);
  const double seconds = std::min(fraction * TrackBar1->maximum() / SeekBarScale, Player->Duration());
  Thumbnails->request(seconds);
}

void TMain1::SeekBarLeft() {
  FHoverX = -1;
  SeekThumbnail->hide();
}
