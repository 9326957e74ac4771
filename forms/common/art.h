#pragma once
// The program's artwork, compiled into the window library from resources/art.qrc under ":/art/".
// The pictures live in a static library, whose resource object the linker would drop unless
// something asks for it: every lookup here registers the resource first.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace forms {

// Registers the artwork with Qt's resource system; cheap to call more than once.
void initArt();

// The picture ":/art/<fileName>", e.g. artPixmap("ok.png").
QPixmap artPixmap(const QString& fileName);

// The program icon in its four sizes (16, 24, 32 and 48 pixels).
QIcon programIcon();

// A button glyph with its own image for the disabled state.
QIcon glyphIcon(const QString& fileName, const QString& disabledFileName = QString());

} // namespace forms
