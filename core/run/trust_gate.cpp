#include "core/run/trust_gate.h"

#include "core/run/trust_question.h"
#include "core/settings/settings_file.h"

TrustAnswer TrustGate::answerFor(int lane, const UnknownServer& server)
{
    const QString key = keyOf(server);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return !open_.value(key); });
    if (answers_.contains(key))
        // Trusted once is trusted for every later connection of this run; refused stays refused.
        return answers_.value(key) == TrustAnswer::Refuse ? TrustAnswer::Refuse : TrustAnswer::ThisRun;
    open_.insert(key, true);
    lock.unlock();

    TrustAnswer answer = TrustAnswer::Refuse;
    try {
        answer = trust_question::answerFor(view_.askUser(trust_question::about(server)));
    } catch (...) {
        // The window went away while it asked: the lanes waiting for the answer take a refusal.
        lock.lock();
        open_.remove(key);
        answers_.insert(key, TrustAnswer::Refuse);
        answered_.notify_all();
        throw;
    }
    if (answer == TrustAnswer::Remember) {
        try {
            config::rememberTrustedServer(settingsPath_, server.server, server.fingerprint);
        } catch (const Exception& error) {
            // The server is trusted for this run all the same; the log says why not for later.
            log_.status(lane, error.Message(), false);
        }
    }
    lock.lock();
    open_.remove(key);
    answers_.insert(key, answer);
    if (answer != TrustAnswer::Refuse)
        trusted_.insert(server.server, server.fingerprint);
    answered_.notify_all();
    return answer;
}

QMap<QString, QString> TrustGate::trustedThisRun() const
{
    const std::lock_guard lock(mutex_);
    return trusted_;
}
