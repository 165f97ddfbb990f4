/*
 * Reads the sharing settings from an ini file and writes back the password alone. Values are
 * judged one by one, so a bad entry does not spoil the others. Loading and saving put the password
 * through the same check.
 */
#include "app/sharing/share_settings.h"

#include "app/sharing/share_protocol.h"

#include <QFile>
#include <QSettings>

#include <limits>

namespace {

// A number out of range is not clamped: DiscoveryTime=10 is below 50 and gives 1500. Low and High
// must fit T, as the cast checks nothing.
template <typename T>
T Bounded(const QSettings& Ini, const char* Key, T Default, qlonglong Low, qlonglong High) {
  bool ok = false;
  const qlonglong v = Ini.value(QLatin1String(Key)).toLongLong(&ok);
  return ok && v >= Low && v <= High ? static_cast<T>(v) : Default;
}

} // namespace

TShareSettings TShareSettings::Load(const QString& IniFile) {
  TShareSettings s;
  QSettings ini(IniFile, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("Sharing"));
  const QString password = ini.value(QStringLiteral("Password")).toString();
  if (share::ValidPassword(password))
    s.Password = password;
  s.DiscoveryPort = Bounded<uint16_t>(ini, "DiscoveryPort", DefaultDiscoveryPort, 0, 65535);
  s.TransferPort = Bounded<uint16_t>(ini, "TransferPort", 0, 0, 65535);
  const QHostAddress bind(ini.value(QStringLiteral("BindAddress")).toString());
  if (!bind.isNull())
    s.BindAddress = bind;
  s.Broadcast = ini.value(QStringLiteral("Broadcast"), true).toBool();
  // Once set, the variable overrides the file both ways; text that is no number counts as 0.
  if (qEnvironmentVariableIsSet("QUILLON_SHARE_BROADCAST"))
    s.Broadcast = qEnvironmentVariableIntValue("QUILLON_SHARE_BROADCAST") != 0;
  for (const QString& target : ini.value(QStringLiteral("AnnounceTo")).toStringList()) {
    // The last colon splits off the port, so "[::1]:45871" gives ::1 without its brackets; an
    // entry with no colon is skipped.
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    const QHostAddress address(target.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
    bool ok = false;
    const uint port = target.mid(colon + 1).toUInt(&ok);
    if (colon > 0 && !address.isNull() && ok && port > 0 && port <= 65535)
      s.AnnounceTo.append({address, static_cast<uint16_t>(port)});
  }
  s.MaxFileSize = Bounded<int64_t>(ini, "MaxFileSize", DefaultMaxFileSize, 0, std::numeric_limits<qlonglong>::max());
  s.DiscoveryTimeMs = Bounded<int>(ini, "DiscoveryTime", 1500, 50, 60000);
  return s;
}

bool TShareSettings::SavePassword(const QString& IniFile, const QString& Password) {
  if (!share::ValidPassword(Password))
    return false;
  QSettings ini(IniFile, QSettings::IniFormat);
  ini.setValue(QStringLiteral("Sharing/Password"), Password);
  // Writes the pending value out now, so the file exists for setPermissions and status reflects
  // the write.
  ini.sync();
  // The password is for this user's eyes only.
  QFile::setPermissions(IniFile, QFile::ReadOwner | QFile::WriteOwner);
  return ini.status() == QSettings::NoError;
}
