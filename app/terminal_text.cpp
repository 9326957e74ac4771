/*
 * Converts text to UTF-8 bytes and writes them to a C stream, flushing it before the call returns.
 */
#include "app/terminal_text.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace terminal {

void write(std::FILE* stream, const QString& text)
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace terminal
