#pragma once
// What goes wrong with the local file while a store sends it. These are members of the
// transports' failure family (EIdException): a store that meets one ends as after any other
// failure of its transfer. A local file that cannot be opened at all is not one of them: that is
// an EFOpenError (platform/errors/exception.h).
#include "platform/errors/transport_error.h"

#include <QString>

// The local file ended before the size announced at the start of the store.
class EIdNoDataToRead : public EIdException {
public:
    EIdNoDataToRead() : EIdException(QStringLiteral("No data to read.")) {}
};

// The local file could be opened but a read of it failed during the store.
class EIdFileReadError : public EIdException {
public:
    EIdFileReadError(const QString& path, const QString& reason)
        : EIdException(QStringLiteral("Cannot read file \"%1\". %2").arg(path, reason)) {}
};

// The local path of a store names a pipe, a device or a socket rather than a file: reading it
// could block without end, so the store refuses it.
class EIdNotRegularFile : public EIdException {
public:
    explicit EIdNotRegularFile(const QString& path)
        : EIdException(QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(path)) {}
};
