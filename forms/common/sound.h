#pragma once
// The system's message sounds. Every sound the program makes goes through playMessageSound, so
// a test can put a recorder in place of the speaker. (Not named MessageBeep: that is the Windows
// API's own function, which this one calls there.)
#include <functional>

constexpr unsigned MB_ICONINFORMATION_SOUND = 0x40;

void playMessageSound(unsigned type);

// Replaces what playMessageSound does; an empty function restores the real sound.
void setMessageBeepHook(std::function<void(unsigned)> hook);
