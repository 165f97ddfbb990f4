// The player's keyboard shortcuts: which key does what, and the table the
// "Keyboard shortcuts" dialog shows.
#pragma once

#include <QString>
#include <Qt>

#include <optional>
#include <vector>

enum class TShortcutAction {
  PlayPause,
  SeekBack5,
  SeekForward5,
  SeekBack60,
  SeekForward60,
  SeekBack1Exact,
  SeekForward1Exact,
  FrameStep,
  FrameStepBack,
  Slower,
  Faster,
  NormalSpeed,
  LoopAB,
  PreviousChapter,
  NextChapter,
  VolumeDown,
  VolumeUp,
  Mute,
  Screenshot,
  Fullscreen,
  LeaveFullscreen,
  Open,
  Address,
  Quit,
};

struct TShortcut {
  TShortcutAction Action;
  QString Keys;        // as the dialog shows them
  QString Description; // what they do
};

// Every shortcut, in the order the dialog lists them.
const std::vector<TShortcut>& ShortcutTable();

// The action of a key press: Key and Modifiers as the key event has them,
// Text the character it types (empty for keys that type none). Keypad keys
// count as their main-keyboard twins.
std::optional<TShortcutAction> ShortcutFor(int Key, Qt::KeyboardModifiers Modifiers, const QString& Text);

// The seek of a seeking action in seconds (negative backwards), 0 for the
// others; Exact for the one-second steps, which land on that very picture.
double SeekSeconds(TShortcutAction Action);
bool IsExactSeek(TShortcutAction Action);

// The position a relative seek goes to: Position + Delta, kept inside
// [0, Duration] (only above 0 when the duration is unknown).
double SeekTarget(double Position, double Delta, double Duration);

// One volume step of the keys, and a volume after Steps steps (kept in
// 0..1, rounded to the step so that repeated steps come back exactly).
inline constexpr double VolumeStep = 0.05;
double SteppedVolume(double Volume, int Steps);
