#pragma once
// Replaces a small file's contents so that a failure never leaves it half-written or empty:
// the new contents go to a temporary file beside it, which then takes the old file's name and
// permissions in one rename. Where the folder refuses a new file but the file itself may be
// written, the file is rewritten in place instead (the only way left to store anything there).
#include <QByteArray>
#include <QString>

// False when neither way succeeded; the old file is then unchanged, unless the in-place
// rewrite itself failed part-way.
bool replaceWholeFile(const QString& path, const QByteArray& contents);
