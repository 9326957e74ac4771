#pragma once
// The description file that follows each described upload on the server: it tells the server's
// keepers into which folder the file belongs and what it is. Its bytes are built here; it
// travels through a local copy that is always a new file in the temporary-files directory.
#include <QByteArray>
#include <QString>
#include <functional>

namespace describe {

// "переложить в папку " + folder + CR LF + description + CR LF in Windows-1251, no byte-order
// mark. Both texts are taken unchanged; the final CR LF follows even a description that already
// ends in a line break.
QByteArray descriptionFileBytes(const QString& folder, const QString& description);

// The remote name + ".txt", appended always, also to an empty name or one ending in ".txt".
QString descriptionRemoteName(const QString& remoteName);

// Writes the bytes to a new file in the temporary-files directory given and returns its path.
// The file replaces no existing one. A failure raises EInOutError; a copy that could not be
// written completely is removed before that, so nothing is left behind.
QString writeDescriptionCopy(const QString& directory, const QByteArray& bytes);

// The same in a given directory, with the file names to try in turn; a name already taken is
// passed over. Gives up with EInOutError after 100 taken names. An empty directory name (what
// Qt names as the temporary-files directory when the configured one is missing) raises 2
// "File not found".
QString writeDescriptionCopyIn(const QString& directory, const QByteArray& bytes,
                               const std::function<QString()>& nextFileName);

// Removes the local copy; a failure to remove it is ignored.
void removeDescriptionCopy(const QString& path);

} // namespace describe
