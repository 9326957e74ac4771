#pragma once
// Files a later start handed over, on their way into the main window's queue: the window comes
// to the front and queues them as a drop of them would, at once (during a run too). While a
// modal dialog is open they wait and are queued when it closes; nothing handed over is dropped.
#include <QObject>
#include <QStringList>
#include <QTimer>

class TForm1;

class HandedFiles : public QObject {
public:
    explicit HandedFiles(TForm1& window, QObject* parent = nullptr);

    void take(const QStringList& files);

private:
    void queueWhenNoModal();

    TForm1& window_;
    QStringList pending_;
    QTimer modalPoll_;
};
