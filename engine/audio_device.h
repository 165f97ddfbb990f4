// Which output the process's audio device is. The device is opened once,
// when the first audio stream of the process opens, and stays open until
// the process ends; the choice applies to that opening.
#pragma once

#include <string>

enum TAudioDeviceMode {
  adSystem,         // the system's sound output (SDL's choice, or SDL_AUDIODRIVER's)
  adSystemOrSilent, // the system's, or the silent stand-in when it can not be opened
  adSilent          // the silent stand-in: SDL's "dummy" driver, which takes the
                    // mix at the device's pace with no sound card or server
};

void SetAudioDeviceMode(TAudioDeviceMode Mode);

// Why the system's device could not be opened when the silent stand-in took
// its place (adSystemOrSilent); empty otherwise.
std::string AudioDeviceFallbackReason();
