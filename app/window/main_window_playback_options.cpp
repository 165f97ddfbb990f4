// TMain1's playback options on the "Options" tab: how far from either end
// of a medium a position is not offered to resume, and the format the
// screenshot key saves in. Each change goes into the settings (saved with
// the others when the window closes) and to the controller that uses it.
#include "app/capture/screenshot_files.h"
#include "app/playback/play_position.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

void TMain1::BuildPlaybackOptions(QGridLayout* Grid, int Row) {
  TSettings& settings = Parts.Settings;
  const QString resumeCaption = QStringLiteral("Resume after (seconds)");
  auto* resumeLabel = new QLabel(resumeCaption, Panel1);
  resumeLabel->setObjectName(QStringLiteral("ResumeMarginLabel"));
  ResumeMarginBox = new QSpinBox(Panel1);
  ResumeMarginBox->setObjectName(QStringLiteral("ResumeMarginBox"));
  ResumeMarginBox->setAccessibleName(resumeCaption);
  const QString resumeHint =
      QStringLiteral("Offer to Resume a Medium Left at Least this Long after its Start and before its End");
  ResumeMarginBox->setToolTip(resumeHint);
  ResumeMarginBox->setAccessibleDescription(resumeHint);
  ResumeMarginBox->setRange(0, MaxResumeMargin);
  ResumeMarginBox->setValue(settings.ResumeMargin);
  resumeLabel->setBuddy(ResumeMarginBox);

  const QString formatCaption = QStringLiteral("Screenshot format");
  auto* formatLabel = new QLabel(formatCaption, Panel1);
  formatLabel->setObjectName(QStringLiteral("ScreenshotFormatLabel"));
  ScreenshotFormatBox = new QComboBox(Panel1);
  ScreenshotFormatBox->setObjectName(QStringLiteral("ScreenshotFormatBox"));
  ScreenshotFormatBox->setAccessibleName(formatCaption);
  const QString formatHint = QStringLiteral("The Format S Saves the Picture in");
  ScreenshotFormatBox->setToolTip(formatHint);
  ScreenshotFormatBox->setAccessibleDescription(formatHint);
  for (TScreenshotFormat format : {TScreenshotFormat::Png, TScreenshotFormat::Jpeg})
    ScreenshotFormatBox->addItem(ScreenshotFormatName(format), static_cast<int>(format));
  ScreenshotFormatBox->setCurrentIndex(ScreenshotFormatBox->findData(static_cast<int>(settings.Screenshots.Format)));
  formatLabel->setBuddy(ScreenshotFormatBox);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(resumeLabel);
  row->addWidget(ResumeMarginBox);
  row->addSpacing(16);
  row->addWidget(formatLabel);
  row->addWidget(ScreenshotFormatBox);
  row->addStretch(1);
  Grid->addLayout(row, Row, 0, 1, 3);

  connect(ResumeMarginBox, &QSpinBox::valueChanged, this, [this](int Seconds) {
    Parts.Settings.ResumeMargin = Seconds;
    Playback().SetResumeMargin(Seconds);
  });
  connect(ScreenshotFormatBox, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (Index >= 0)
      Parts.Settings.Screenshots.Format = static_cast<TScreenshotFormat>(ScreenshotFormatBox->itemData(Index).toInt());
  });
}
