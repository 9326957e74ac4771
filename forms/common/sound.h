#pragma once
// The system's message sound. The windows play it through their ProgramServices, so a test can
// put a recorder in place of the speaker. (Not named MessageBeep: that is the Windows API's own
// function, which this one calls there.)

namespace forms {

constexpr unsigned MB_ICONINFORMATION_SOUND = 0x40;

void playMessageSound(unsigned type);

} // namespace forms
