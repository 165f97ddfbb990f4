// TSeekBar: the seek bar, with ticks at the medium's chapter starts and the
// A-B loop's two points marked, the stretch between them shaded.
#pragma once

#include <QSlider>

#include <optional>
#include <vector>

class TSeekBar : public QSlider {
  Q_OBJECT
public:
  explicit TSeekBar(QWidget* Parent);

  // Ticks at these values of the bar (its units, as setValue takes them).
  void SetChapterMarks(std::vector<int> Values);
  const std::vector<int>& ChapterMarks() const { return FChapters; }
  // The loop's A and B as values of the bar; none for a point not set.
  void SetLoopMarks(std::optional<int> A, std::optional<int> B);
  std::optional<int> LoopA() const { return FA; }
  std::optional<int> LoopB() const { return FB; }
  // Where the handle's centre stands at Value, in the bar's coordinates.
  int XOf(int Value) const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  std::vector<int> FChapters;
  std::optional<int> FA, FB;
};
