#include "app/settings/style_list.h"

#include <QFileInfo>

const QStringList& StyleNames() {
  static const QStringList names = {
      QStringLiteral("Air.Style"),           QStringLiteral("Amakrits.Style"),
      QStringLiteral("AquaGraphite.style"),  QStringLiteral("Blend.Style"),
      QStringLiteral("Dark.style"),          QStringLiteral("FMX.Platform.iOS.style"),
      QStringLiteral("FMX.Platform.Mac.style"), QStringLiteral("FMX.Platform.Win.style"),
      QStringLiteral("GoldenGraphite.style"), QStringLiteral("iOS.Style"),
      QStringLiteral("iOSNative.Style"),     QStringLiteral("Light.Style"),
      QStringLiteral("Mac.Style"),           QStringLiteral("MacBlue.Style"),
      QStringLiteral("MacGraphite.Style"),   QStringLiteral("RubyGraphite.style"),
      QStringLiteral("Windows7.Style"),      QStringLiteral("CoralCrystal.Style"),
      QStringLiteral("CoralDark.Style"),     QStringLiteral("EmeraldCrystal.Style"),
      QStringLiteral("EmeraldDark.Style"),   QStringLiteral("Diamond.Style"),
      QStringLiteral("Jet.Style"),           QStringLiteral("Radiant.Style"),
      QStringLiteral("Sterling.Style"),      QStringLiteral("Vapor.Style"),
      QStringLiteral("Transparent.Style"),   QStringLiteral("Gray.Style"),
      QStringLiteral("Blue.Style"),          QStringLiteral("Green.Style"),
      QStringLiteral("Purple.Style"),        QStringLiteral("Calypso.Style"),
      QStringLiteral("PuertoRico.Style"),    QStringLiteral("Stellar.Style"),
      QStringLiteral("WedgeWoodLight.Style"), QString(),
  };
  return names;
}

QString StyleFile(const QString& StylePath, const QString& Name) {
  // A name is a plain file name of the list, never a path.
  if (Name.isEmpty() || Name.contains(QLatin1Char('/')) || Name == QLatin1String("..") || Name == QLatin1String("."))
    return {};
  const QString path = StylePath + Name;
  return QFileInfo(path).isFile() ? path : QString();
}

QString StartStyleName(const QString& StylePath, const QString& Stored) {
  return StyleFile(StylePath, Stored).isEmpty() ? DefaultStyleName : Stored;
}
