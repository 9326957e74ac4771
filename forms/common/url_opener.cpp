#include "forms/common/url_opener.h"

#include <QDesktopServices>

namespace {
std::function<bool(const QUrl&)>& openerHook()
{
    static std::function<bool(const QUrl&)> hook;
    return hook;
}
} // namespace

void setUrlOpenerHook(std::function<bool(const QUrl&)> hook)
{
    openerHook() = std::move(hook);
}

bool openUrl(const QUrl& url)
{
    if (openerHook())
        return openerHook()(url);
    return QDesktopServices::openUrl(url);
}
