/*
 * Builds the text that goes with an uploaded file, derives its remote name, and handles the local
 * copy it travels in. writeDescriptionCopy only adds random names to writeDescriptionCopyIn, which
 * does the creating. The returned path is the caller's to keep, since removeDescriptionCopy needs
 * it to delete the copy.
 */
#include "core/describe/description_file.h"

#include "platform/errors/io_error.h"
#include "platform/files/files.h"
#include "platform/text/cp1251.h"

#include <QRandomGenerator>

#include <cerrno>

namespace {

QString randomCopyName()
{
    // Padded to 16 hex digits: 255 becomes 00000000000000ff.
    return QStringLiteral("tervask-description-%1.txt")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

} // namespace

namespace describe {

QByteArray descriptionFileBytes(const QString& folder, const QString& description)
{
    return cp1251::encode(QStringLiteral("переложить в папку ") + folder + QStringLiteral("\r\n")
                          + description + QStringLiteral("\r\n"));
}

QString descriptionRemoteName(const QString& remoteName)
{
    return remoteName + QStringLiteral(".txt");
}

QString writeDescriptionCopy(const QString& directory, const QByteArray& bytes)
{
    return writeDescriptionCopyIn(directory, bytes, randomCopyName);
}

QString writeDescriptionCopyIn(const QString& directory, const QByteArray& bytes,
                               const std::function<QString()>& nextFileName)
{
    // Qt names no temporary-files directory when the configured one does not exist; the copy
    // must not then land in the working directory under a relative name.
    if (directory.isEmpty())
        errors::raiseInOutError(ENOENT);
    // Starting at kNameTaken lets the first attempt run; any other failure code ends the loop at
    // once and is raised below, as is kNameTaken itself after the last attempt.
    int failure = files::kNameTaken;
    for (int attempt = 0; attempt < 100 && failure == files::kNameTaken; ++attempt) {
        const QString path = files::filePathIn(directory, nextFileName());
        failure = files::createNewFile(path, bytes);
        if (failure == 0)
            return path;
    }
    errors::raiseInOutError(failure);
}

void removeDescriptionCopy(const QString& path)
{
    files::removeFile(path);
}

} // namespace describe
