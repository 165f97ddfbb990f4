// A start folder for the application's tests: an empty temporary folder
// with a styles/ folder holding the shipped style sheets.
#pragma once

#include "app/settings/app_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The style sheets of the source tree (app_test_main.cpp).
QString ShippedStylesDir();

struct TStartFolder {
  QTemporaryDir Dir;
  TAppFolders Folders;

  TStartFolder() {
    QDir().mkpath(Dir.path() + QStringLiteral("/bin/styles"));
    const QDir shipped(ShippedStylesDir());
    for (const QString& name : shipped.entryList(QDir::Files))
      QFile::copy(shipped.filePath(name), Dir.path() + QStringLiteral("/bin/styles/") + name);
    QDir().mkpath(Dir.path() + QStringLiteral("/start"));
    Folders = TAppFolders::ForStartFolder(Dir.path() + QStringLiteral("/start"), Dir.path() + QStringLiteral("/bin"));
    // The user's own styles: a folder of the test's, empty until a test fills it.
    Folders.UserStylePath = Dir.path() + QStringLiteral("/user-styles/");
  }

  QString Path(const QString& Relative) const { return Folders.HelpPath + QLatin1Char('/') + Relative; }

  static QByteArray Read(const QString& File) {
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void Write(const QString& File, const QByteArray& Bytes) {
    QFile f(File);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write(Bytes);
  }
};
