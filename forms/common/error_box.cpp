/*
 * Turns an exception thrown by a window handler into an error box. The handler runs inside a try
 * block; a caught error gives its message, which is punctuated and passed to the services' box, so
 * a test double can stand in for the real one.
 */
#include "forms/common/error_box.h"

#include "forms/common/program_services.h"
#include "platform/errors/exception.h"

#include <QApplication>
#include <QMessageBox>

namespace forms {

namespace {
QString messageOf(const std::exception& error)
{
    // The program's own exceptions hold their message as a QString; for others the bytes of what()
    // are read as UTF-8.
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}
} // namespace

QString errorBoxText(const QString& message)
{
    // "Failed" becomes "Failed.", while "Failed." and "Failed!" stay as they are, since neither
    // last character sorts after the full stop.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showErrorBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void ShowException(const ProgramServices& services, const std::exception& error)
{
    const QString caption = QApplication::applicationDisplayName().isEmpty()
        ? QApplication::applicationName()
        : QApplication::applicationDisplayName();
    services.showErrorBox(caption, errorBoxText(messageOf(error)));
}

void guarded(const ProgramServices& services, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(services, error);
    }
}

} // namespace forms
