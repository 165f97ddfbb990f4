// TABLoop: the two points of an A-B loop, in seconds of the medium. One key
// sets A, then B, then clears them; playback goes back to A each time it
// reaches B.
#pragma once

#include <QString>

#include <optional>

class TABLoop {
public:
  // The shortest loop: a B closer to A than this is not taken (the key
  // pressed twice on one picture).
  static constexpr double MinimumLength = 0.1;

  // The key at Position: A when none is set, then B (the two swapped when
  // B comes before A), then both cleared. False when nothing changed.
  bool Mark(double Position);
  void Clear();

  std::optional<double> A() const { return FA; }
  std::optional<double> B() const { return FB; }
  bool Looping() const { return FA && FB; }
  // Where playback goes at Position: A once it has reached B.
  std::optional<double> JumpFrom(double Position) const;
  // For the status bar: "A 0:00:12.5", "A 0:00:12.5 - B 0:00:20.0", empty.
  QString Text() const;

private:
  std::optional<double> FA, FB;
};
