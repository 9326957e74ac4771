/*
 * Passes the address to Qt's desktop services and returns their answer.
 */
#include "forms/common/url_opener.h"

#include <QDesktopServices>

namespace forms {

bool openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace forms
