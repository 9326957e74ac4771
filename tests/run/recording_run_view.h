#pragma once
// A RunView for tests: records every event of a run in order, with the thread it came on, and
// answers what a window would show of them (the log's lines, the outcome label, where the bar
// starts). Hooks let a test act at a given event, the way a person acts while a file is on its
// way; a hook runs after the event is recorded, on the thread the event came on.
#include "core/run/run_view.h"
#include "platform/errors/exception.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include <ostream>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

class RecordingRunView : public RunView {
public:
    enum class Kind {
        StopButton,
        Outcome,
        Status,
        Line,
        StoreBegun,
        StoreEnded,
        ResumesAt,
        TransferBegun,
        TransferProgress,
        Question,
        Ended,
    };

    struct Event {
        Kind kind = Kind::Ended;
        bool shown = false;          // StopButton
        QString text;                // Outcome, Line
        StatusReport report;         // Status
        qint64 value = 0;            // ResumesAt, TransferBegun, TransferProgress; Question: the answer
        RunQuestion question;        // Question
        std::exception_ptr failure;  // Ended
        RunTally tally;              // Ended
        QThread* thread = nullptr;
    };

    void stopButtonShown(bool shown) override
    {
        Event e = event(Kind::StopButton);
        e.shown = shown;
        record(std::move(e));
    }
    void outcomeShown(const QString& text) override
    {
        Event e = event(Kind::Outcome);
        e.text = text;
        record(std::move(e));
    }
    void statusReported(const StatusReport& report) override
    {
        Event e = event(Kind::Status);
        e.report = report;
        record(std::move(e));
    }
    void lineLogged(const QString& line) override
    {
        Event e = event(Kind::Line);
        e.text = line;
        record(std::move(e));
    }
    void itemStoreBegun() override { record(event(Kind::StoreBegun)); }
    void itemStoreEnded() override { record(event(Kind::StoreEnded)); }
    void storeResumesAt(qint64 offset) override
    {
        Event e = event(Kind::ResumesAt);
        e.value = offset;
        record(std::move(e));
    }
    void transferBegun(qint64 size) override
    {
        Event e = event(Kind::TransferBegun);
        e.value = size;
        record(std::move(e));
    }
    void transferProgress(qint64 position) override
    {
        Event e = event(Kind::TransferProgress);
        e.value = position;
        record(std::move(e));
    }
    // Questions get this answer; the question's cancel answer while it is unset.
    std::optional<int> answer;
    int askUser(const RunQuestion& question) override
    {
        Event e = event(Kind::Question);
        e.question = question;
        e.value = answer.value_or(question.cancelAnswer);
        const int given = static_cast<int>(e.value);
        record(std::move(e));
        return given;
    }
    void runEnded(const RunTally& tally, std::exception_ptr failure) override
    {
        Event e = event(Kind::Ended);
        e.failure = failure;
        e.tally = tally;
        record(std::move(e));
    }

    // Runs `action` once, right after the first event of this kind that `when` (if given) accepts.
    void onFirst(Kind kind, std::function<void()> action, std::function<bool(const Event&)> when = {})
    {
        hooks_.push_back(Hook{kind, std::move(when), std::move(action)});
    }
    // The first transferProgress, optionally from a position on.
    void duringFirstTransfer(std::function<void()> action, qint64 fromPosition = 1)
    {
        onFirst(Kind::TransferProgress, std::move(action),
                [fromPosition](const Event& e) { return e.value >= fromPosition; });
    }

    // Forgets the events of an earlier run (a hook not yet run stays: a test sets its hooks
    // before it starts the run).
    void clear() { events_.clear(); }

    const std::vector<Event>& events() const { return events_; }
    int count(Kind kind) const
    {
        int n = 0;
        for (const Event& e : events_)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    // The lines this run added to the log, as the window's log list shows them.
    QStringList logLines() const
    {
        QStringList lines;
        for (const Event& e : events_) {
            if (e.kind == Kind::Line)
                lines << e.text;
            else if (e.kind == Kind::Status && e.report.logged && e.report.line)
                lines << *e.report.line;
        }
        return lines;
    }
    // The last-line label: the log's last line after the latest logged status (lines of the run's
    // own leave it alone).
    QString lastLineLabel() const
    {
        QString label;
        for (const Event& e : events_)
            if (e.kind == Kind::Status && e.report.logged && e.report.lastLine)
                label = *e.report.lastLine;
        return label;
    }
    QStringList outcomes() const
    {
        QStringList texts;
        for (const Event& e : events_)
            if (e.kind == Kind::Outcome)
                texts << e.text;
        return texts;
    }
    // The outcome label at the end (empty: never set).
    QString outcome() const
    {
        const QStringList texts = outcomes();
        return texts.isEmpty() ? QString() : texts.last();
    }
    QList<RunQuestion> questions() const
    {
        QList<RunQuestion> asked;
        for (const Event& e : events_) {
            if (e.kind == Kind::Question)
                asked << e.question;
        }
        return asked;
    }
    QList<qint64> progressPositions() const
    {
        QList<qint64> positions;
        for (const Event& e : events_)
            if (e.kind == Kind::TransferProgress)
                positions << e.value;
        return positions;
    }
    // Where the bar stands as each transfer begins: the offset the store resumes at, as the
    // window's progress display places it.
    QList<qint64> barBegins() const
    {
        QList<qint64> begins;
        qint64 startsAt = 0;
        for (const Event& e : events_) {
            if (e.kind == Kind::ResumesAt)
                startsAt = e.value;
            else if (e.kind == Kind::StoreEnded)
                startsAt = 0;
            else if (e.kind == Kind::TransferBegun)
                begins << startsAt;
        }
        return begins;
    }
    // Whether the stop button shows at the end (false: the send button is back).
    std::optional<bool> stopButtonAtEnd() const
    {
        std::optional<bool> shown;
        for (const Event& e : events_)
            if (e.kind == Kind::StopButton)
                shown = e.shown;
        return shown;
    }
    bool ended() const { return count(Kind::Ended) > 0; }
    std::exception_ptr failure() const
    {
        for (const Event& e : events_)
            if (e.kind == Kind::Ended)
                return e.failure;
        return nullptr;
    }
    // The failure's message (empty: none).
    QString failureText() const
    {
        const std::exception_ptr failure = this->failure();
        if (!failure)
            return QString();
        try {
            std::rethrow_exception(failure);
        } catch (const Exception& error) {
            return error.Message();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        } catch (...) {
            return QStringLiteral("(unknown failure)");
        }
    }

private:
    struct Hook {
        Kind kind;
        std::function<bool(const Event&)> when;
        std::function<void()> action;
    };

    static Event event(Kind kind)
    {
        Event e;
        e.kind = kind;
        return e;
    }

    void record(Event e)
    {
        e.thread = QThread::currentThread();
        events_.push_back(e);
        // By index: an action may add hooks of its own.
        for (std::size_t i = 0; i < hooks_.size(); ++i) {
            if (hooks_[i].action && hooks_[i].kind == e.kind && (!hooks_[i].when || hooks_[i].when(e))) {
                auto action = std::move(hooks_[i].action);
                hooks_[i].action = nullptr;
                action();
            }
        }
    }

    std::vector<Event> events_;
    std::vector<Hook> hooks_;
};
