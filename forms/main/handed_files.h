#pragma once
// Files a later start handed over, on their way into the main window's queue: the window comes
// to the front and queues them as a drop of them would, at once (during a run too). While a
// modal dialog is open they wait and are queued when it closes; nothing handed over is dropped.
// The window is reached through the two callbacks it is given.
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class HandedFiles : public QObject {
public:
    struct Window {
        // Shows the window in front of the others.
        std::function<void()> bringToFront;
        // Queues files as a drop of them would.
        std::function<void(const QStringList&)> queue;
    };

    explicit HandedFiles(Window window, QObject* parent = nullptr);

    void take(const QStringList& files);

private:
    void queueWhenNoModal();

    Window window_;
    QStringList pending_;
    QTimer modalPoll_;
};
