#pragma once
// The question about a server that could not be checked, asked once for the whole run: the lane
// that meets the server first asks the user; a lane that meets it while the question is open
// waits for that answer and takes it, and a lane that meets it later takes the answer given. Only
// lanes that need the answer wait; the others go on storing. "Доверять всегда" also writes the
// server into setup.ini's trusted servers.
#include "core/run/run_log.h"
#include "core/run/run_view.h"
#include "platform/transport/upload_transport.h"

#include <QMap>
#include <QString>

#include <condition_variable>
#include <mutex>

class TrustGate {
public:
    // `settingsPath`: setup.ini. `log`: where a trust that cannot be saved is reported.
    TrustGate(RunView& view, RunLog& log, QString settingsPath) : view_(view), log_(log), settingsPath_(std::move(settingsPath)) {}

    // The answer for `server`, asked or remembered; `lane` is the asking lane, for the log.
    TrustAnswer answerFor(int lane, const UnknownServer& server);
    // Servers trusted in this run (trust key -> fingerprint), for the lanes' next log-ins.
    QMap<QString, QString> trustedThisRun() const;

private:
    // A server's trust key and fingerprint, as one key of the answers.
    static QString keyOf(const UnknownServer& server) { return server.server + QLatin1Char(' ') + server.fingerprint; }

    RunView& view_;
    RunLog& log_;
    const QString settingsPath_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    // Questions open now, and the answers given, by keyOf().
    QMap<QString, bool> open_;
    QMap<QString, TrustAnswer> answers_;
    QMap<QString, QString> trusted_;
};
