/*
 * Maps key presses to player actions and does the arithmetic for seeking and volume steps.
 * ShortcutFor names the action; SeekSeconds and IsExactSeek then tell how far a seek goes and
 * whether it must be exact, and SeekTarget turns that distance into a position within the medium.
 * The functions keep no player state, so the caller supplies position, length and volume each
 * time.
 */
#include "app/desktop/shortcut_table.h"

#include <algorithm>
#include <cmath>

// These are texts for people to read; ShortcutFor does not consult them, so a changed key has to
// be changed in both places. The table is built on the first call and lives until the program
// ends, so the reference stays valid.
const std::vector<TShortcut>& ShortcutTable() {
  static const std::vector<TShortcut> table = {
      {TShortcutAction::PlayPause, QStringLiteral("Space"), QStringLiteral("Play / pause")},
      {TShortcutAction::SeekBack5, QStringLiteral("Left"), QStringLiteral("Back 5 seconds")},
      {TShortcutAction::SeekForward5, QStringLiteral("Right"), QStringLiteral("Forward 5 seconds")},
      {TShortcutAction::SeekBack60, QStringLiteral("Down"), QStringLiteral("Back 1 minute")},
      {TShortcutAction::SeekForward60, QStringLiteral("Up"), QStringLiteral("Forward 1 minute")},
      {TShortcutAction::SeekBack1Exact, QStringLiteral("Shift+Left, Shift+Down"), QStringLiteral("Back 1 second, exactly")},
      {TShortcutAction::SeekForward1Exact, QStringLiteral("Shift+Right, Shift+Up"),
       QStringLiteral("Forward 1 second, exactly")},
      {TShortcutAction::FrameStep, QStringLiteral("."), QStringLiteral("Next frame")},
      {TShortcutAction::FrameStepBack, QStringLiteral(","), QStringLiteral("Previous frame")},
      {TShortcutAction::Slower, QStringLiteral("["), QStringLiteral("Slower (0.25× at the slowest)")},
      {TShortcutAction::Faster, QStringLiteral("]"), QStringLiteral("Faster (4× at the fastest)")},
      {TShortcutAction::NormalSpeed, QStringLiteral("Backspace"), QStringLiteral("Normal speed")},
      {TShortcutAction::LoopAB, QStringLiteral("L"), QStringLiteral("Set loop start A, then end B, then clear")},
      {TShortcutAction::PreviousChapter, QStringLiteral("Page Up"), QStringLiteral("Previous chapter")},
      {TShortcutAction::NextChapter, QStringLiteral("Page Down"), QStringLiteral("Next chapter")},
      {TShortcutAction::VolumeDown, QStringLiteral("9 or -"), QStringLiteral("Volume down")},
      {TShortcutAction::VolumeUp, QStringLiteral("0 or +"), QStringLiteral("Volume up")},
      {TShortcutAction::Mute, QStringLiteral("M"), QStringLiteral("Mute / unmute")},
      {TShortcutAction::Screenshot, QStringLiteral("S"), QStringLiteral("Save a screenshot")},
      {TShortcutAction::Fullscreen, QStringLiteral("F or double click"), QStringLiteral("Fullscreen on / off")},
      {TShortcutAction::LeaveFullscreen, QStringLiteral("Esc"), QStringLiteral("Leave fullscreen")},
      {TShortcutAction::Open, QStringLiteral("Ctrl+O"), QStringLiteral("Open files")},
      {TShortcutAction::Address, QStringLiteral("Ctrl+L"), QStringLiteral("Open an internet address")},
      {TShortcutAction::Quit, QStringLiteral("Ctrl+Q"), QStringLiteral("Quit")},
  };
  return table;
}

// Looks at the modifiers first, then at key codes, and last at the typed text. Ctrl combinations
// are settled by key code alone, while Shift or no modifier goes on to the text when no key code
// matched.
std::optional<TShortcutAction> ShortcutFor(int Key, Qt::KeyboardModifiers Modifiers, const QString& Text) {
  // Keys of the numeric keypad carry this extra modifier; without removing it they would end in
  // the last branch and do nothing.
  const Qt::KeyboardModifiers mods = Modifiers & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier) {
    switch (Key) {
    case Qt::Key_O: return TShortcutAction::Open;
    case Qt::Key_L: return TShortcutAction::Address;
    case Qt::Key_Q: return TShortcutAction::Quit;
    default: return std::nullopt;
    }
  }
  // Shift must not end the search here: on a US keyboard "+" is typed with Shift and "=", matches
  // no key code above, and is found by its text below.
  if (mods == Qt::ShiftModifier) {
    switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Down: return TShortcutAction::SeekBack1Exact;
    case Qt::Key_Right:
    case Qt::Key_Up: return TShortcutAction::SeekForward1Exact;
    default: break; // a shifted character, such as "+"
    }
  } else if (mods == Qt::NoModifier) {
    switch (Key) {
    case Qt::Key_Left: return TShortcutAction::SeekBack5;
    case Qt::Key_Right: return TShortcutAction::SeekForward5;
    case Qt::Key_Down: return TShortcutAction::SeekBack60;
    case Qt::Key_Up: return TShortcutAction::SeekForward60;
    case Qt::Key_Escape: return TShortcutAction::LeaveFullscreen;
    case Qt::Key_Space: return TShortcutAction::PlayPause;
    case Qt::Key_Backspace: return TShortcutAction::NormalSpeed;
    case Qt::Key_PageUp: return TShortcutAction::PreviousChapter;
    case Qt::Key_PageDown: return TShortcutAction::NextChapter;
    default: break;
    }
  } else {
    return std::nullopt; // Ctrl, Alt or Meta with anything else
  }
  // Characters by what they type, so that "+", "[" and "]" work on every
  // keyboard layout.
  if (Text.size() != 1)
    return std::nullopt;
  switch (Text[0].unicode()) {
  // Space without a modifier was already matched by its key code; this catches it with Shift held.
  case u' ': return TShortcutAction::PlayPause;
  case u'.': return TShortcutAction::FrameStep;
  case u',': return TShortcutAction::FrameStepBack;
  case u'l': return TShortcutAction::LoopAB;
  case u'[': return TShortcutAction::Slower;
  case u']': return TShortcutAction::Faster;
  case u'9':
  case u'-': return TShortcutAction::VolumeDown;
  case u'0':
  case u'+': return TShortcutAction::VolumeUp;
  case u'm': return TShortcutAction::Mute;
  case u's': return TShortcutAction::Screenshot;
  case u'f': return TShortcutAction::Fullscreen;
  default: return std::nullopt;
  }
}

// Negative is backwards. An action that is no seek gives 0, so a caller can use that to tell them
// apart.
double SeekSeconds(TShortcutAction Action) {
  switch (Action) {
  case TShortcutAction::SeekBack5: return -5;
  case TShortcutAction::SeekForward5: return 5;
  case TShortcutAction::SeekBack60: return -60;
  case TShortcutAction::SeekForward60: return 60;
  case TShortcutAction::SeekBack1Exact: return -1;
  case TShortcutAction::SeekForward1Exact: return 1;
  default: return 0;
  }
}

bool IsExactSeek(TShortcutAction Action) {
  return Action == TShortcutAction::SeekBack1Exact || Action == TShortcutAction::SeekForward1Exact;
}

// At 98 s of 100, 5 s forward gives 100; at 3 s, 5 s back gives 0. A duration of 0 or less means
// the end is unknown, and only the lower limit holds.
double SeekTarget(double Position, double Delta, double Duration) {
  double t = Position + Delta;
  if (Duration > 0)
    t = std::min(t, Duration);
  return std::max(0.0, t);
}

// Rounding puts the result on a whole multiple of VolumeStep, even when the bar left the level
// between two. If the step were 0.1, one step up from 0.34 would be 3.4 + 1 = 4.4, rounded to 4,
// so 0.4. The clamp comes last, so many steps at once still end at 0 or 1.
double SteppedVolume(double Volume, int Steps) {
  const double v = std::round(Volume / VolumeStep + Steps) * VolumeStep;
  return std::clamp(v, 0.0, 1.0);
}
