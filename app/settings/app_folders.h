// The folders the program works in, all derived from the start folder (the
// process's current folder) and the folder of the executable.
#pragma once

#include <QString>

struct TAppFolders {
  QString HelpPath;     // the start folder, without a trailing "/"
  QString RootPath;     // data folder: HelpPath + "/DataFiles/"
  QString SendFilePath; // default receive folder: HelpPath + "/Downloads/"
  QString StylePath;     // style sheets: the executable's folder + "/styles/", or once installed <prefix>/share/quillon/styles/
  QString UserStylePath; // the user's own: ~/.local/share/quillon/styles/

  static TAppFolders ForStartFolder(const QString& StartFolder, const QString& ExecutableFolder);

  // Creates the data and receive folders when missing and checks that the
  // data folder can be written. Returns an empty string on success, else a
  // sentence for the user naming the folder and the cause.
  QString Prepare() const;

  // A data-set file in the data folder ("Favorites.cds", ...).
  QString DataFile(const QString& Name) const { return RootPath + Name; }
};

// The per-user folder that a desktop-menu launch starts in
// (~/.local/share/quillon, or $XDG_DATA_HOME/quillon). Empty when it can
// neither be found nor created.
QString DesktopStartFolder();
