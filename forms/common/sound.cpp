/*
 * Plays the message sound; outside Windows the type is ignored and Qt beeps.
 */
#include "forms/common/sound.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace forms {

void playMessageSound(unsigned type)
{
#ifdef Q_OS_WIN
    ::MessageBeep(type);
#else
    Q_UNUSED(type);
    QApplication::beep();
#endif
}

} // namespace forms
