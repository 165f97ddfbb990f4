// TMain1's track menus, subtitle files and the shortcuts dialog: what the
// pop-up menu offers is read from the desktop controller, and a choice goes
// back to it.
#include "app/desktop/desktop_controller.h"
#include "app/desktop/shortcut_table.h"
#include "app/window/main_window.h"
#include "app/window/subtitle_overlay.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>

// --- the shortcuts dialog --------------------------------------------------------

void TMain1::ShowShortcutsDialog() {
  // Built on the first call and then kept: later calls skip to show() with the same widgets, so
  // the rows stay as the table stood at that first call. The window is its parent and deletes it.
  if (!ShortcutsDialog1) {
    ShortcutsDialog1 = new QDialog(this);
    ShortcutsDialog1->setObjectName(QStringLiteral("ShortcutsDialog1"));
    ShortcutsDialog1->setWindowTitle(QStringLiteral("Keyboard shortcuts"));
    ShortcutsDialog1->setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    auto* box = new QVBoxLayout(ShortcutsDialog1);
    const std::vector<TShortcut>& table = ShortcutTable();
    auto* grid = new QTableWidget(static_cast<int>(table.size()), 2, ShortcutsDialog1);
    grid->setObjectName(QStringLiteral("ShortcutGrid"));
    grid->setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    grid->setHorizontalHeaderLabels({QStringLiteral("Keys"), QStringLiteral("Action")});
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFocusPolicy(Qt::NoFocus);
    for (int r = 0; r < static_cast<int>(table.size()); ++r) {
      grid->setItem(r, 0, new QTableWidgetItem(table[static_cast<size_t>(r)].Keys));
      grid->setItem(r, 1, new QTableWidgetItem(table[static_cast<size_t>(r)].Description));
    }
    grid->resizeColumnsToContents();
    grid->horizontalHeader()->setStretchLastSection(true);
    box->addWidget(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, ShortcutsDialog1);
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    // The Close button has the reject role, so its click arrives as rejected. reject() only hides
    // the dialog, which leaves the pointer good for the next call.
    connect(buttons, &QDialogButtonBox::rejected, ShortcutsDialog1, &QDialog::reject);
    box->addWidget(buttons);
    ShortcutsDialog1->resize(440, 660);
  }
  ShortcutsDialog1->show();
  // show() does nothing for a dialog already open, which may lie behind another window.
  ShortcutsDialog1->raise();
}

// --- tracks -------------------------------------------------------------------

void TMain1::FillTrackMenus() {
  // Each fill starts from empty menus. Clearing deletes the actions a menu owns, and their
  // connections go with them.
  AudioTrackMenu->clear();
  SubtitleTrackMenu->clear();
  auto addEntries = [this](QMenu* Menu, const std::vector<TTrackEntry>& Entries, const std::function<void(int)>& Select) {
    // An action group is exclusive by default, so checking one entry unchecks the others of its
    // menu.
    auto* group = new QActionGroup(Menu);
    for (const TTrackEntry& e : Entries) {
      QAction* a = Menu->addAction(e.Label);
      a->setCheckable(true);
      a->setChecked(e.Current);
      a->setActionGroup(group);
      // Copied, because the action's handler runs long after the loop and its entry are gone.
      const int position = e.Position;
      // triggered comes from a user's choice and not from setChecked, so marking the current track
      // above selects nothing in the controller.
      connect(a, &QAction::triggered, this, [Select, position] { Select(position); });
    }
  };
  TDesktopController& desktop = Desktop();
  // The handler refers to the controller itself, not to the local name, so the controller has to
  // outlive these menu entries.
  addEntries(AudioTrackMenu, desktop.AudioTracks(), [&desktop](int Position) { desktop.SelectAudioTrack(Position); });
  addEntries(SubtitleTrackMenu, desktop.SubtitleTracks(),
             [&desktop](int Position) { desktop.SelectSubtitleTrack(Position); });
  AudioTrackMenu->setEnabled(!AudioTrackMenu->isEmpty());
  const int delayMs = desktop.SubtitleDelayMs();
  // A negative number brings its own sign, so only a positive one gets a prefix: 250 gives "+250
  // ms", -250 gives "-250 ms" and 0 gives "0 ms".
  const QString delay = QStringLiteral("Subtitle delay (%1%2 ms)").arg(delayMs > 0 ? QStringLiteral("+") : QString()).arg(delayMs);
  SubtitleDelayMenu->setTitle(delay);
}

void TMain1::LoadSubtitleBtnClick() {
  if (!FSubtitleDialog) {
    FSubtitleDialog = new QFileDialog(this, QStringLiteral("Load subtitle file"));
    FSubtitleDialog->setObjectName(QStringLiteral("SubtitleDialog1"));
    FSubtitleDialog->setFileMode(QFileDialog::ExistingFile);
    FSubtitleDialog->setNameFilters(
        {QStringLiteral("Subtitles (*.srt *.vtt *.ass *.ssa)"), QStringLiteral("All files (*)")});
    // Connected once, with the dialog's creation; connecting on each click would load a chosen
    // file several times.
    connect(FSubtitleDialog, &QFileDialog::fileSelected, this, [this](const QString& File) { Desktop().LoadSubtitleFile(File); });
  }
  // With no path, or one that is not a local file, the dialog stays in the directory it had.
  if (!CURRENT_PATH.isEmpty() && QFileInfo(CURRENT_PATH).isFile())
    FSubtitleDialog->setDirectory(QFileInfo(CURRENT_PATH).absolutePath());
  // open() returns at once; the chosen file arrives later through fileSelected, and cancelling
  // loads nothing.
  FSubtitleDialog->open();
}

