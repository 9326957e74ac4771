#pragma once
// A local socket listened on by another user: a forked child that gives up root for the
// unprivileged account, binds a Unix socket at a path, and reports every connection and every
// byte it receives until the test stops it. Needs root.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

class ForeignListener {
public:
    // Binds and listens at `path`, whose folder must let the unprivileged account in; returns
    // once the child listens or failed to (listening() says which).
    explicit ForeignListener(const QString& path);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool listening() const { return listening_; }

    struct Seen {
        int connections = 0;
        QByteArray received;  // all bytes of all connections
    };
    // Ends the child and tells what it saw.
    Seen stop();

private:
    pid_t child_ = -1;
    int control_ = -1;  // closing it ends the child
    int report_ = -1;   // the child's reports
    bool listening_ = false;
};
