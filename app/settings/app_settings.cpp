/*
 * Reads the help pages' addresses from the INI file anew at every call and drops entries that are
 * not strictly valid http or https addresses with a host.
 */
#include "app/settings/app_settings.h"

#include <QSettings>
#include <QUrl>

TAppSettings::TAppSettings(const QString& RootPath) : FFileName(RootPath + QStringLiteral("Quillon.ini")) {}

QStringList TAppSettings::HelpWebPages() const {
  const QSettings ini(FFileName, QSettings::IniFormat);
  QStringList pages;
  for (const QString& page : ini.value(QStringLiteral("Help/WebPages")).toStringList()) {
    const QUrl url(page.trimmed(), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        !url.host().isEmpty())
      pages << url.toString();
  }
  return pages;
}
