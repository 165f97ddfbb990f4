// TSubtitleOverlay: subtitle text drawn over the picture, white with a dark
// outline, centred near the bottom, its size following the view's height.
// It covers its parent (the video view) and lets the mouse through.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class TSubtitleOverlay : public QWidget {
  Q_OBJECT
public:
  // How long text shown with Expires stays after its last showing.
  static constexpr int ExpiryMs = 400;

  explicit TSubtitleOverlay(QWidget* Parent);

  // Shows Text (empty: nothing). With Expires the text goes ExpiryMs after
  // it was last shown, unless Held() says to keep it (playback paused).
  void ShowText(const QString& Text, bool Expires);
  const QString& Text() const { return FText; }
  std::function<bool()> Held;

  // The font's pixel size for the overlay's height.
  int TextPixelSize() const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  void Expire();
  QString FText;
  QTimer FExpiry;
};
