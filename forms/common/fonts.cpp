#include "forms/common/fonts.h"

#include <QFontDatabase>

namespace forms {

namespace {
// Liberation Sans has Arial's metrics, which are the closest to the old bitmap sans-serif too;
// DejaVu Sans is wider but always present on the target systems.
const QStringList& sansSerifStandIns()
{
    static const QStringList families{
        QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
        QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans"),
        QStringLiteral("Noto Sans"), QStringLiteral("FreeSans")};
    return families;
}

bool isInstalled(const QStringList& installed, const QString& family)
{
    // Only real families count: the font configuration answers an alias such as "MS Sans Serif"
    // with its default face, which may be a serif.
    return installed.contains(family, Qt::CaseInsensitive);
}

QFont fontOf(const QStringList& wanted, int pixelHeight)
{
    QFont font(firstInstalledFamily(wanted));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}
} // namespace

QString firstInstalledFamily(const QStringList& wanted)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : wanted)
        if (isInstalled(installed, family))
            return family;
    for (const QString& family : sansSerifStandIns())
        if (isInstalled(installed, family))
            return family;
    return wanted.isEmpty() ? QString() : wanted.first();
}

QFont msSansSerifFont(int pixelHeight)
{
    return fontOf({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")},
                  pixelHeight);
}

QFont arialFont(int pixelHeight)
{
    return fontOf({QStringLiteral("Arial")}, pixelHeight);
}

} // namespace forms
