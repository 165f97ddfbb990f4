// Styles from one template: the shipped styles are palettes, a colour for
// each named slot ("window: #eef4fa"), laid into the template sheet
// (Template.qss, where a slot reads "@window"). A sheet a user adds is a
// whole style sheet and is used as it is.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>

#include <optional>

inline const QString StyleTemplateName = QStringLiteral("Template.qss");
// The grids' slot: the Favorites and History grids' background.
inline const QString GridSlot = QStringLiteral("grid");

using TStylePalette = QMap<QString, QString>;

// Whether Text is a palette (slot lines, no rules) rather than a sheet.
bool IsStylePalette(const QString& Text);
// The slots of a palette; comments and blank lines are skipped. A palette
// without a grid colour gives the grids the fields' colour.
TStylePalette ParseStylePalette(const QString& Text);
// The template with each "@slot" replaced by the palette's colour, and the
// grid slot by Grid when given. Empty when the template names a slot the
// palette lacks.
QString RenderStyleSheet(const QString& Template, const TStylePalette& Palette, std::optional<QColor> Grid);

// The sheet of style Name (see style_list.h): a palette laid into the
// template of Folders' styles folder, a user's whole sheet as it is, or for
// "System" none but the grids' colour when given. Null when the style has
// no file, its palette misses a slot, or the file is too large to be one.
struct TAppFolders;
QString StyleSheetText(const TAppFolders& Folders, const QString& Name, std::optional<QColor> Grid);
