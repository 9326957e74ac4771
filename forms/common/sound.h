#pragma once
// The system's message sounds. Every sound the program makes goes through MessageBeep, so a
// test can put a recorder in place of the speaker.
#include <functional>

constexpr unsigned MB_ICONINFORMATION_SOUND = 0x40;

void MessageBeep(unsigned type);

// Replaces what MessageBeep does; an empty function restores the real sound.
void setMessageBeepHook(std::function<void(unsigned)> hook);
