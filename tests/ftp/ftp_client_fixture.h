#pragma once
// Shared pieces of the FTP client tests: a recorder of everything the client reports to its
// observer, a stop button pressed from another thread, files with recognisable content, and a
// helper that catches one exception type so its message can be compared.
#include "platform/ftp/id_ftp.h"
#include "support/ftp_server_process.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The size and modification time of a local file, as the send run takes them before a store.
inline LocalFileStamp stampOf(const QString& path)
{
    const QFileInfo info(path);
    return LocalFileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

struct FtpCallRecorder : TransportObserver {
    QStringList statuses;
    QList<TIdStatus> kinds;
    QList<qint64> workBegins;
    QList<qint64> works;
    // Extra actions a test runs from inside the observer's calls (a stop, a file change...).
    std::function<void(const QString&)> onStatus;
    std::function<void(qint64)> onWorkBegin;
    std::function<void(qint64)> onWork;
    // The answer to the trust question; none: refused.
    std::function<TrustAnswer(const UnknownServer&)> onUnknownServer;

    void attach(TIdFTP& ftp) { ftp.setObserver(this); }

    void status(TIdStatus kind, const QString& text) override
    {
        kinds.append(kind);
        statuses.append(text);
        if (onStatus)
            onStatus(text);
    }
    void transferBegun(qint64 size) override
    {
        workBegins.append(size);
        if (onWorkBegin)
            onWorkBegin(size);
    }
    void transferProgress(qint64 position) override
    {
        works.append(position);
        if (onWork)
            onWork(position);
    }
    TrustAnswer trustUnknownServer(const UnknownServer& server) override
    {
        return onUnknownServer ? onUnknownServer(server) : TrustAnswer::Refuse;
    }

    void clear()
    {
        statuses.clear();
        kinds.clear();
        workBegins.clear();
        works.clear();
    }

    // Progress must climb to the size in steps of at most 32768 bytes, one call per piece.
    void expectProgressTo(qint64 size) const
    {
        EXPECT_EQ(workBegins, QList<qint64>{size});
        qint64 previous = 0;
        for (qint64 count : works) {
            EXPECT_GT(count, previous);
            EXPECT_LE(count - previous, 32768);
            previous = count;
        }
        EXPECT_EQ(previous, size);
        EXPECT_EQ(works.size(), (size + 32767) / 32768);
    }
};

// Polls `reached` every few milliseconds until it answers true or `timeout` passes.
inline bool pollUntil(const std::function<bool()>& reached, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (!reached()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The stop button of a run that works on another thread: waits on a thread of its own until
// `reached` answers true (a bounded wait, such as ScriptedFtpServer::waitForCommand or
// pollUntil) and then calls `stop` (TIdFTP::RequestStop, the one call safe from there).
class StopFromAnotherThread {
public:
    using Clock = std::chrono::steady_clock;

    StopFromAnotherThread(std::function<bool()> reached, std::function<void()> stop)
        : thread_([this, reached = std::move(reached), stop = std::move(stop)] {
              if (!reached())
                  return;
              pressedAt_ = Clock::now();
              stop();
          })
    {
    }
    ~StopFromAnotherThread() { join(); }
    StopFromAnotherThread(const StopFromAnotherThread&) = delete;
    StopFromAnotherThread& operator=(const StopFromAnotherThread&) = delete;

    // When the stop was pressed; nothing when `reached` never came true.
    std::optional<Clock::time_point> pressedAt()
    {
        join();
        return pressedAt_;
    }

private:
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    std::optional<Clock::time_point> pressedAt_;
    std::thread thread_;
};

// Points the client at `host` as the guest every test server knows ("Anonymous", "Guestpass"),
// bounds each of its waits by `deadline` (a fault fails the test instead of hanging it) and
// attaches the recorder.
inline void pointAsGuest(TIdFTP& ftp, FtpCallRecorder& calls, const QString& host,
                         std::chrono::milliseconds deadline)
{
    ftp.Options.Host = host;
    ftp.Options.Username = QStringLiteral("Anonymous");
    ftp.Options.Password = QStringLiteral("Guestpass");
    ftp.Options.ConnectTimeout = ftp.Options.ReadTimeout = ftp.Options.AcceptTimeout = ftp.Options.WriteTimeout = deadline;
    calls.attach(ftp);
}

// Bytes that differ from position to position, so a lost or repeated piece shows.
inline QByteArray patternBytes(qint64 size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Runs `action` and returns the exception of type E it throws (nothing when it throws nothing;
// any other exception goes on to the test framework).
template <typename E, typename F>
std::optional<E> caught(F&& action)
{
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& os, const QString& text)
{
    return os << text.toStdString();
}

inline std::ostream& operator<<(std::ostream& os, const QStringList& list)
{
    os << '{';
    for (const QString& item : list)
        os << '"' << item.toStdString() << "\" ";
    return os << '}';
}
