#pragma once
// The observer a transport was given, as the parts below the transport's face reach it: each
// call goes on to that observer when there is one; without one, statuses and progress go nowhere
// and a server that could not be checked is refused. The parts hold the relay itself, so the
// observer may be set or changed between operations without handing it to each part again.
#include "platform/transport/upload_transport.h"

#include <QString>

class ObserverRelay final : public TransportObserver {
public:
    void setTarget(TransportObserver* target) { target_ = target; }

    void status(TIdStatus kind, const QString& text) override
    {
        if (target_)
            target_->status(kind, text);
    }
    void transferBegun(qint64 size) override
    {
        if (target_)
            target_->transferBegun(size);
    }
    void transferProgress(qint64 position) override
    {
        if (target_)
            target_->transferProgress(position);
    }
    TrustAnswer trustUnknownServer(const UnknownServer& server) override
    {
        return target_ ? target_->trustUnknownServer(server) : TrustAnswer::Refuse;
    }

private:
    TransportObserver* target_ = nullptr;
};
