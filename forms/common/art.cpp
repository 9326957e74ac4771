/*
 * Serves pictures from the artwork compiled into the program. Both icon builders and the pixmap
 * lookup go through one registration step, so callers need no set-up call of their own.
 */
#include "forms/common/art.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be called from the global namespace.
static void registerArtResource()
{
    Q_INIT_RESOURCE(art);
}

namespace forms {

void initArt()
{
    // The comma expression registers the artwork and yields true; being a static's initialiser, it
    // runs only once.
    static const bool registered = (registerArtResource(), true);
    Q_UNUSED(registered);
}

QPixmap artPixmap(const QString& fileName)
{
    initArt();
    return QPixmap(QStringLiteral(":/art/") + fileName);
}

QIcon programIcon()
{
    initArt();
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/art/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon glyphIcon(const QString& fileName, const QString& disabledFileName)
{
    QIcon icon(artPixmap(fileName));
    if (!disabledFileName.isEmpty())
        icon.addPixmap(artPixmap(disabledFileName), QIcon::Disabled);
    return icon;
}

} // namespace forms
