// TMain1's playback options on the "Options" tab, under the styles (as
// narrow as they are, so that the panel beside keeps its width): how far from either end
// of a medium a position is not offered to resume, and the format the
// screenshot key saves in. Each change goes into the settings (saved with
// the others when the window closes) and to the controller that uses it.
#include "app/capture/screenshot_files.h"
#include "app/playback/play_position.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace {

// A control under its caption (which is also its accessible name) in the
// Row-th pair of rows of Grid: stacked, the column stays as narrow as the
// wider of the two. Hint is its tool tip.
template <typename W>
W* Captioned(QGridLayout* Grid, int Row, W* Control, const char* Name, const QString& Caption, const QString& Hint) {
  auto* label = new QLabel(Caption, Control->parentWidget());
  label->setObjectName(QLatin1String(Name) + QStringLiteral("Label"));
  label->setBuddy(Control);
  Control->setObjectName(QLatin1String(Name) + QStringLiteral("Box"));
  Control->setAccessibleName(Caption);
  Control->setToolTip(Hint);
  Control->setAccessibleDescription(Hint);
  Grid->addWidget(label, 2 * Row, 0);
  Grid->addWidget(Control, 2 * Row + 1, 0);
  return Control;
}

} // namespace

QLayout* TMain1::BuildPlaybackOptions(QWidget* Tab) {
  const TSettings& settings = Parts.Settings;
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(2);

  ResumeMarginBox = Captioned(
      grid, 0, new QSpinBox(Tab), "ResumeMargin", QStringLiteral("Resume after"),
      QStringLiteral("Offer to Resume a Medium Left at Least this Many Seconds after its Start and before its End"));
  ResumeMarginBox->setRange(0, MaxResumeMargin);
  ResumeMarginBox->setSuffix(QStringLiteral(" s"));
  ResumeMarginBox->setValue(settings.ResumeMargin);

  ScreenshotFormatBox = Captioned(grid, 1, new QComboBox(Tab), "ScreenshotFormat", QStringLiteral("Screenshot format"),
                                  QStringLiteral("The Format S Saves the Picture in"));
  for (TScreenshotFormat format : {TScreenshotFormat::Png, TScreenshotFormat::Jpeg})
    ScreenshotFormatBox->addItem(ScreenshotFormatName(format), static_cast<int>(format));
  ScreenshotFormatBox->setCurrentIndex(ScreenshotFormatBox->findData(static_cast<int>(settings.Screenshots.Format)));

  connect(ResumeMarginBox, &QSpinBox::valueChanged, this, [this](int Seconds) {
    Parts.Settings.ResumeMargin = Seconds;
    Playback().SetResumeMargin(Seconds);
  });
  connect(ScreenshotFormatBox, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (Index >= 0)
      Parts.Settings.Screenshots.Format = static_cast<TScreenshotFormat>(ScreenshotFormatBox->itemData(Index).toInt());
  });
  return grid;
}
