#include "app/settings/app_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

QString WithoutTrailingSlash(QString Path) {
  while (Path.size() > 1 && Path.endsWith(QLatin1Char('/')))
    Path.chop(1);
  return Path;
}

// Creates one folder level when missing; an empty string or the reason.
QString EnsureFolder(const QString& Path) {
  const QFileInfo info(Path);
  if (info.isDir())
    return {};
  if (info.exists())
    return QStringLiteral("The folder %1 cannot be created: a file of that name is in the way.")
        .arg(QDir::toNativeSeparators(Path));
  if (!QDir().mkdir(Path))
    return QStringLiteral("The folder %1 cannot be created (no permission to write in %2?).")
        .arg(QDir::toNativeSeparators(Path), info.absolutePath());
  return {};
}

// The style sheets: beside the program in a build tree, in share/quillon/
// below the prefix once installed (/usr/bin/quillon: /usr/share/quillon/
// styles). Neither there: beside the program, which the complaint about a
// missing sheet then names.
QString StyleFolder(const QString& ExecutableFolder) {
  const QString beside = WithoutTrailingSlash(ExecutableFolder) + QStringLiteral("/styles/");
  if (QFileInfo(beside).isDir())
    return beside;
  const QString installed = QDir::cleanPath(ExecutableFolder + QStringLiteral("/../share/quillon/styles")) + QLatin1Char('/');
  return QFileInfo(installed).isDir() ? installed : beside;
}

} // namespace

TAppFolders TAppFolders::ForStartFolder(const QString& StartFolder, const QString& ExecutableFolder) {
  TAppFolders f;
  f.HelpPath = WithoutTrailingSlash(StartFolder);
  const QString base = f.HelpPath == QLatin1String("/") ? QString() : f.HelpPath;
  f.RootPath = base + QStringLiteral("/DataFiles/");
  f.SendFilePath = base + QStringLiteral("/Downloads/");
  f.StylePath = StyleFolder(ExecutableFolder);
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty())
    f.UserStylePath = data + QStringLiteral("/quillon/styles/");
  return f;
}

QString TAppFolders::Prepare() const {
  for (const QString& folder : {RootPath, SendFilePath}) {
    const QString error = EnsureFolder(WithoutTrailingSlash(folder));
    if (!error.isEmpty())
      return error;
  }
  // Write access is tried, not guessed from the mode bits.
  QTemporaryFile probe(RootPath + QStringLiteral(".write-test-XXXXXX"));
  if (!probe.open())
    return QStringLiteral("The data folder %1 cannot be written.").arg(QDir::toNativeSeparators(RootPath));
  return {};
}

QString DesktopStartFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty())
    return {};
  const QString folder = data + QStringLiteral("/quillon");
  if (!QDir().mkpath(folder))
    return {};
  return folder;
}
