#include "forms/common/error_box.h"

#include "platform/errors/exception.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&, const QString&)>& boxHook()
{
    static std::function<void(const QString&, const QString&)> hook;
    return hook;
}

QString messageOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}
} // namespace

void setErrorBoxHook(std::function<void(const QString&, const QString&)> hook)
{
    boxHook() = std::move(hook);
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowException(const std::exception& error)
{
    const QString caption = QApplication::applicationDisplayName().isEmpty()
        ? QApplication::applicationName()
        : QApplication::applicationDisplayName();
    const QString text = errorBoxText(messageOf(error));
    if (boxHook()) {
        boxHook()(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}
