/*
 * Builds the lists, options store and controllers over one set of data folders, then opens the
 * lists and loads the settings in the constructor body. Controllers are handed lists and playback
 * constructed before them, so the order of the members in the class matters.
 */
#include "app/app_parts.h"
#include "app/playback/playlist_file.h"

#include "app/settings/style_list.h"
#include "engine/av_player.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TAppParts::TAppParts(const TAppFolders& AFolders, TAVPlayer* APlayer)
    : Folders(AFolders), Player(APlayer),
      Favorites(AFolders.DataFile(QStringLiteral("Favorites.cds")), QStringLiteral("Favorites")),
      History(AFolders.DataFile(QStringLiteral("History.cds")), QStringLiteral("History")),
      OptionsStore(AFolders.DataFile(QStringLiteral("Options.cds"))), Settings(DefaultSettings(AFolders)),
      Playback(APlayer, History), Desktop(APlayer, Playback), Library(Favorites, History),
      Capture(AFolders.DataFile(QStringLiteral("a.bmp"))) {
  // What playback appends to History shows in its list.
  QObject::connect(&Playback, &TPlaybackController::HistoryAppended, &Library, &TLibraryController::RefreshHistory);
  for (TMediaListStore* store : {&Favorites, &History}) {
    store->Open();
    NoteSetAside(store->SetAsideName());
  }
  SettingsStored = OptionsStore.LoadInto(Settings);
  NoteSetAside(OptionsStore.SetAsideName());
  // Must follow LoadInto: until then Settings holds only the defaults, and playback would get the
  // default margin.
  Playback.SetResumeMargin(Settings.ResumeMargin);
  if (Player)
    Player->SetInputFormat(QString());
  // A style whose sheet is gone starts as the default one.
  Settings.StyleName = StartStyleName(Folders.StylePath, Settings.StyleName, Folders.UserStylePath);
}

TAppParts::~TAppParts() = default;

void TAppParts::SaveSettings() {
  OptionsStore.Save(Settings);
}

// An empty Name means nothing was set aside. Otherwise the text before ".bad-" gives the original
// file: "/data/History.cds.bad-1" is reported as "History.cds", kept as the full path.
void TAppParts::NoteSetAside(const QString& Name) {
  if (!Name.isEmpty())
    SetAsideNotes << QStringLiteral("%1 could not be read and was kept as %2; an empty one was made.")
                         .arg(QFileInfo(Name.section(QStringLiteral(".bad-"), 0, 0)).fileName(),
                              QDir::toNativeSeparators(Name));
}

QString TAppParts::StartCommandLineOpen(const QString& Medium) {
  // An empty result needs no further open; a playlist path comes back untouched for the caller.
  if (Medium.isEmpty() || IsPlaylistPath(Medium))
    return Medium;
  Playback.Open(Medium, TOpenKind::CommandLine);
  return QString();
}
