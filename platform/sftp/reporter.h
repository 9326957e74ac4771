#pragma once
// The observer the transport was given, as the pieces below its face reach it. Every report goes
// through here, so that a transport without an observer reports nothing.
#include "platform/transport/upload_transport.h"

#include <QString>

namespace sftp {

struct Reporter {
    TransportObserver* observer = nullptr;

    void status(TIdStatus kind, const QString& text) const
    {
        if (observer)
            observer->status(kind, text);
    }
};

} // namespace sftp
