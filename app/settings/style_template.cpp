/*
 * Turns a style name and an optional grid colour into style sheet text. StyleSheetText finds and
 * reads the style's file; a whole sheet is returned as read, while a palette is parsed and its
 * colours are put into the template's slots. A null string carries a failed step to the caller.
 */
#include "app/settings/style_template.h"

#include "app/settings/app_folders.h"
#include "app/settings/style_list.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

// One brace anywhere, even inside a comment, makes the text a sheet.
bool IsStylePalette(const QString& Text) {
  return !Text.contains(QLatin1Char('{'));
}

TStylePalette ParseStylePalette(const QString& Text) {
  TStylePalette palette;
  static const QRegularExpression comments(QStringLiteral(R"(/\*.*?\*/)"), QRegularExpression::DotMatchesEverythingOption);
  QString text = Text;
  text.remove(comments);
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // Only the first colon splits a line, and a slot given twice keeps its last value.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0)
      continue;
    const QString slot = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    if (!slot.isEmpty() && !value.isEmpty())
      palette.insert(slot, value);
  }
  if (!palette.contains(GridSlot) && palette.contains(QStringLiteral("field")))
    palette.insert(GridSlot, palette.value(QStringLiteral("field")));
  return palette;
}

QString RenderStyleSheet(const QString& Template, const TStylePalette& Palette, std::optional<QColor> Grid) {
  // The match takes the longest name, so "@window-text" is one slot, not "@window" followed by
  // text.
  static const QRegularExpression slot(QStringLiteral(R"(@([a-z][a-z0-9-]*))"));
  QString out;
  out.reserve(Template.size() + Template.size() / 4);
  qsizetype last = 0;
  for (QRegularExpressionMatchIterator it = slot.globalMatch(Template); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString name = m.captured(1);
    QString colour;
    // Grid wins over the palette's own grid colour. It is written as #AARRGGBB, so opaque red
    // becomes "#ffff0000".
    if (name == GridSlot && Grid)
      colour = Grid->name(QColor::HexArgb);
    else if (Palette.contains(name))
      colour = Palette.value(name);
    else
      return {};
    // Copies the template text between the previous slot and this one; inserted colours are not
    // searched for slots.
    out += QStringView(Template).mid(last, m.capturedStart() - last);
    out += colour;
    last = m.capturedEnd();
  }
  out += QStringView(Template).mid(last);
  return out;
}

namespace {

// A style file is a few kilobytes; anything far larger is not one.
QString ReadStyleFile(const QString& Path) {
  QFile file(Path);
  if (Path.isEmpty() || file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly | QIODevice::Text))
    return {};
  return QString::fromUtf8(file.readAll());
}

} // namespace

QString StyleSheetText(const TAppFolders& Folders, const QString& Name, std::optional<QColor> Grid) {
  if (Name == SystemStyleName)
    return Grid ? QStringLiteral("QTableView { background-color: %1; }").arg(Grid->name(QColor::HexArgb)) : QLatin1String("");
  const QString text = ReadStyleFile(StyleFile(Folders.StylePath, Name, Folders.UserStylePath));
  if (text.isNull() || !IsStylePalette(text))
    return text;
  // The template comes from the shipped folder even for a palette found in the user's folder.
  const QString sheet = ReadStyleFile(Folders.StylePath + StyleTemplateName);
  return sheet.isNull() ? QString() : RenderStyleSheet(sheet, ParseStylePalette(text), Grid);
}
