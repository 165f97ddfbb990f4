// Settings that are not part of the options record: a small INI file in the
// data folder ("Quillon.ini"). Unknown or missing keys give the defaults.
#pragma once

#include <QString>
#include <QStringList>

class TAppSettings {
public:
  explicit TAppSettings(const QString& RootPath);

  // The web pages the help window opens when it is shown ("Help/WebPages",
  // a list; empty by default). Only http and https addresses are returned.
  QStringList HelpWebPages() const;

  QString FileName() const { return FFileName; }

private:
  QString FFileName;
};
