/*
 * Collects files in pending_ and passes them on in one call as soon as no modal dialog is open,
 * checking again on a repeating timer until then.
 */
#include "forms/main/handed_files.h"

#include <QApplication>

#include <utility>

namespace {

// How often files that wait look whether the modal dialog has closed.
constexpr std::chrono::milliseconds kModalPoll{100};

} // namespace

HandedFiles::HandedFiles(Window window, QObject* parent)
    : QObject(parent), window_(std::move(window))
{
    modalPoll_.setInterval(kModalPoll);
    connect(&modalPoll_, &QTimer::timeout, this, &HandedFiles::queueWhenNoModal);
}

void HandedFiles::take(const QStringList& files)
{
    pending_ += files;
    window_.bringToFront();
    queueWhenNoModal();
}

void HandedFiles::queueWhenNoModal()
{
    if (QApplication::activeModalWidget()) {
        modalPoll_.start();
        return;
    }
    modalPoll_.stop();
    // Emptied before the callback runs, so a nested call finds nothing to queue twice.
    if (!pending_.isEmpty())
        window_.queue(std::exchange(pending_, {}));
}
