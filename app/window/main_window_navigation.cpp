// The window's speed, frame back-step, A-B loop and chapter controls: the
// speed and the loop in the status bar, chapter ticks and loop marks on the
// seek bar, and the "Chapters" menu.
#include "app/playback/chapter_steps.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"
#include "app/window/seek_bar.h"
#include "app/window/seek_thumbnail.h"

#include <QLabel>
#include <QMenu>
#include <QStatusBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

QLabel* StatusLabel(QStatusBar* Bar, const char* Name, const QString& Description) {
  auto* label = new QLabel(Bar);
  label->setObjectName(QLatin1String(Name));
  label->setAccessibleDescription(Description);
  label->hide();
  Bar->addPermanentWidget(label);
  return label;
}

// Shows Text (its accessible name too), or hides the label while it is empty.
void ShowStatusText(QLabel* Label, const QString& Text) {
  Label->setText(Text);
  Label->setAccessibleName(Text);
  Label->setVisible(!Text.isEmpty());
}

} // namespace

void TMain1::BuildNavigation() {
  SpeedLabel = StatusLabel(StatusBar1, "SpeedLabel", QStringLiteral("Playing speed"));
  LoopLabel = StatusLabel(StatusBar1, "LoopLabel", QStringLiteral("A-B loop"));

  // Before the tracks: what the medium holds, then how it plays.
  ChapterMenu = new QMenu(QStringLiteral("Chapters"), PopupMenu1);
  PopupMenu1->insertMenu(AudioTrackMenu->menuAction(), ChapterMenu);
  ChapterMenu->setObjectName(QStringLiteral("ChapterMenu"));
  ChapterMenu->setAccessibleName(QStringLiteral("Chapters"));
  ChapterMenu->menuAction()->setObjectName(QStringLiteral("mnuChapters"));
  ChapterMenu->setEnabled(false);
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TMain1::FillChapterMenu);

  TPlaybackController& playback = Playback();
  connect(&playback, &TPlaybackController::SpeedChanged, this, &TMain1::ShowSpeed);
  connect(&playback, &TPlaybackController::LoopChanged, this, &TMain1::ShowLoop);
  connect(&playback, &TPlaybackController::OpenBegins, this, [this] {
    TrackBar1->SetChapterMarks({});
    ChapterMenu->clear();
    ChapterMenu->setEnabled(false);
  });
  connect(&playback, &TPlaybackController::Opened, this, &TMain1::ShowChapters);
}

void TMain1::ShowSpeed() {
  const double rate = Playback().Rate();
  ShowStatusText(SpeedLabel, rate == 1 ? QString() : QStringLiteral("Speed %1").arg(SpeedText(rate)));
}

void TMain1::ShowLoop() {
  const TABLoop& loop = Playback().Loop();
  ShowStatusText(LoopLabel, loop.Text());
  auto value = [](std::optional<double> Seconds) -> std::optional<int> {
    if (!Seconds)
      return std::nullopt;
    return static_cast<int>(std::clamp(*Seconds * SeekBarScale, 0.0, double(INT_MAX)));
  };
  TrackBar1->SetLoopMarks(value(loop.A()), value(loop.B()));
}

void TMain1::ShowChapters() {
  std::vector<int> marks;
  for (const TAVChapter& chapter : Playback().Chapters())
    if (chapter.Start > 0) // a tick at the very start marks nothing
      marks.push_back(static_cast<int>(std::clamp(chapter.Start * SeekBarScale, 0.0, double(INT_MAX))));
  TrackBar1->SetChapterMarks(std::move(marks));
  FillChapterMenu();
}

// The chapters' titles and times, the one playing checked.
void TMain1::FillChapterMenu() {
  const TPlaybackController& playback = Playback();
  const TChapterList& chapters = playback.Chapters();
  ChapterMenu->clear();
  ChapterMenu->setEnabled(!chapters.empty());
  const int playing = playback.Chapter();
  for (int i = 0; i < static_cast<int>(chapters.size()); ++i) {
    // The medium's text: an "&" is shown, not taken as a mnemonic.
    QAction* item = ChapterMenu->addAction(ChapterCaption(chapters, i).replace(QLatin1Char('&'), QLatin1String("&&")));
    item->setObjectName(QStringLiteral("mnuChapter%1").arg(i + 1));
    item->setCheckable(true);
    item->setChecked(i == playing);
    connect(item, &QAction::triggered, this, [this, i] { Playback().GoToChapter(i); });
  }
}

QString TMain1::ChapterTitleAt(double Seconds) const {
  const TChapterList& chapters = Playback().Chapters();
  return ChapterTitle(chapters, ChapterAt(chapters, Seconds));
}
