// TMain1's playlist entry of the pop-up menu: "Save selection as
// playlist…" asks for a file name without blocking and has the playback
// controller write the selection there as M3U8.
#include "app/desktop/desktop_controller.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

void TMain1::BuildPlaylistMenu() {
  // The item's text is its accessible name.
  SavePlaylistAct = PopupMenu1->addAction(QStringLiteral("Save selection as playlist…"));
  SavePlaylistAct->setObjectName(QStringLiteral("mnuSavePlaylist"));
  connect(SavePlaylistAct, &QAction::triggered, this, &TMain1::SavePlaylistClick);
  connect(PopupMenu1, &QMenu::aboutToShow, this,
          [this] { SavePlaylistAct->setEnabled(!Playback().SelectionEntries().isEmpty()); });
}

void TMain1::SavePlaylistClick() {
  if (!FPlaylistDialog) {
    FPlaylistDialog = new QFileDialog(this, QStringLiteral("Save selection as playlist"));
    FPlaylistDialog->setObjectName(QStringLiteral("PlaylistDialog1"));
    FPlaylistDialog->setAcceptMode(QFileDialog::AcceptSave);
    FPlaylistDialog->setNameFilter(QStringLiteral("M3U8 playlist (*.m3u8)"));
    FPlaylistDialog->setDefaultSuffix(QStringLiteral("m3u8"));
    connect(FPlaylistDialog, &QFileDialog::fileSelected, this,
            [this](const QString& File) { Playback().SaveSelectionAsPlaylist(File); });
    if (QFileInfo(Desktop().OpenFolder).isDir())
      FPlaylistDialog->setDirectory(Desktop().OpenFolder);
  }
  FPlaylistDialog->open();
}
