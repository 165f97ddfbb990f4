/*
 * Decides which styles can be chosen and which file backs a name, from the shipped folder and the
 * user's. StyleNames builds the list, StyleFile resolves a name with the user's folder first, and
 * StartStyleName falls back to the default when the stored name resolves to nothing. Folder paths
 * must end with a slash, since names are appended directly.
 */
#include "app/settings/style_list.h"

#include "app/settings/style_template.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Refuses names that could lead out of the style folders, such as "../Jet.Style", and the
// template's name.
bool PlainName(const QString& Name) {
  return !Name.isEmpty() && !Name.contains(QLatin1Char('/')) && Name != QLatin1String("..") &&
         Name != QLatin1String(".") && Name != StyleTemplateName;
}

QString FileIn(const QString& Folder, const QString& Name) {
  // Otherwise an empty folder would make the name relative to the working directory.
  if (Folder.isEmpty())
    return {};
  const QString path = Folder + Name;
  return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

const QStringList& ShippedStyleNames() {
  static const QStringList names = {
      QStringLiteral("Air.Style"),          QStringLiteral("Blend.Style"),       QStringLiteral("Dark.style"),
      QStringLiteral("Light.Style"),        QStringLiteral("CoralCrystal.Style"), QStringLiteral("EmeraldDark.Style"),
      QStringLiteral("Diamond.Style"),      QStringLiteral("Jet.Style"),
  };
  return names;
}

QStringList StyleNames(const QString& StylePath, const QString& UserStylePath) {
  QStringList names;
  for (const QString& name : ShippedStyleNames())
    if (!FileIn(StylePath, name).isEmpty())
      names << name;
  if (!UserStylePath.isEmpty()) {
    const QStringList mine = QDir(UserStylePath).entryList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    // The comparison is case-sensitive: a user's "dark.style" is listed beside the shipped
    // "Dark.style".
    for (const QString& name : mine)
      if (PlainName(name) && !names.contains(name) && name != SystemStyleName)
        names << name;
  }
  names << SystemStyleName;
  return names;
}

QString StyleFile(const QString& StylePath, const QString& Name, const QString& UserStylePath) {
  if (!PlainName(Name))
    return {};
  const QString mine = FileIn(UserStylePath, Name);
  return mine.isEmpty() ? FileIn(StylePath, Name) : mine;
}

QString StartStyleName(const QString& StylePath, const QString& Stored, const QString& UserStylePath) {
  if (Stored == SystemStyleName)
    return Stored;
  return StyleFile(StylePath, Stored, UserStylePath).isEmpty() ? DefaultStyleName : Stored;
}
