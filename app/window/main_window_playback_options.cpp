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

QLayout* TMain1::BuildPlaybackOptions(QWidget* Tab) {
  TSettings& settings = Parts.Settings;
  const QString resumeCaption = QStringLiteral("Resume after");
  auto* resumeLabel = new QLabel(resumeCaption, Tab);
  resumeLabel->setObjectName(QStringLiteral("ResumeMarginLabel"));
  ResumeMarginBox = new QSpinBox(Tab);
  ResumeMarginBox->setObjectName(QStringLiteral("ResumeMarginBox"));
  ResumeMarginBox->setAccessibleName(resumeCaption);
  const QString resumeHint = QStringLiteral(
      "Offer to Resume a Medium Left at Least this Many Seconds after its Start and before its End");
  ResumeMarginBox->setToolTip(resumeHint);
  ResumeMarginBox->setAccessibleDescription(resumeHint);
  ResumeMarginBox->setRange(0, MaxResumeMargin);
  ResumeMarginBox->setSuffix(QStringLiteral(" s"));
  ResumeMarginBox->setValue(settings.ResumeMargin);
  resumeLabel->setBuddy(ResumeMarginBox);

  const QString formatCaption = QStringLiteral("Screenshot format");
  auto* formatLabel = new QLabel(formatCaption, Tab);
  formatLabel->setObjectName(QStringLiteral("ScreenshotFormatLabel"));
  ScreenshotFormatBox = new QComboBox(Tab);
  ScreenshotFormatBox->setObjectName(QStringLiteral("ScreenshotFormatBox"));
  ScreenshotFormatBox->setAccessibleName(formatCaption);
  const QString formatHint = QStringLiteral("The Format S Saves the Picture in");
  ScreenshotFormatBox->setToolTip(formatHint);
  ScreenshotFormatBox->setAccessibleDescription(formatHint);
  for (TScreenshotFormat format : {TScreenshotFormat::Png, TScreenshotFormat::Jpeg})
    ScreenshotFormatBox->addItem(ScreenshotFormatName(format), static_cast<int>(format));
  ScreenshotFormatBox->setCurrentIndex(ScreenshotFormatBox->findData(static_cast<int>(settings.Screenshots.Format)));
  formatLabel->setBuddy(ScreenshotFormatBox);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->addWidget(resumeLabel, 0, 0);
  grid->addWidget(ResumeMarginBox, 0, 1);
  grid->addWidget(formatLabel, 1, 0);
  grid->addWidget(ScreenshotFormatBox, 1, 1);
  grid->setColumnStretch(0, 1);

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
