#include "forms/common/url_opener.h"

#include <QDesktopServices>

bool openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
