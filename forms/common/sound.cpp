#include "forms/common/sound.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
std::function<void(unsigned)>& beepHook()
{
    static std::function<void(unsigned)> hook;
    return hook;
}
} // namespace

void setMessageBeepHook(std::function<void(unsigned)> hook)
{
    beepHook() = std::move(hook);
}

void playMessageSound(unsigned type)
{
    if (beepHook()) {
        beepHook()(type);
        return;
    }
#ifdef Q_OS_WIN
    ::MessageBeep(type);
#else
    QApplication::beep();
#endif
}
