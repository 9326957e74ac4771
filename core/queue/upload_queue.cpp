/*
 * Holds the queued files and one selected position, and reports item changes to registered
 * observers. Changes to an existing item go through at(), which shares the range check of item(),
 * so a bad position raises before anything is altered. The queue is updated first and
 * tellObservers called last, so an observer that reads it back finds the new state. Moving the
 * selection alone is not reported.
 */
#include "core/queue/upload_queue.h"

#include "platform/files/files.h"

#include <algorithm>
#include <utility>

const QString kFolderPlaceholder = QStringLiteral("папка для программы");
const QString kDescriptionPlaceholder = QStringLiteral("КРАТКОЕ описание файлы");

namespace upload_queue {

QString fileNamePart(const QString& path)
{
    return files::fileNamePart(path);
}

bool isDescribed(const QString& folder, const QString& description)
{
    return folder != kFolderPlaceholder && description != kDescriptionPlaceholder;
}

} // namespace upload_queue

int UploadQueue::count() const
{
    return static_cast<int>(items_.size());
}

const QueueItem& UploadQueue::item(int i) const
{
    if (i < 0 || i >= count())
        throw EListError(i);
    return items_[static_cast<std::size_t>(i)];
}

QueueItem& UploadQueue::at(int i)
{
    // The const_cast is sound because items_ is not const here; it spares a second copy of the
    // range check.
    return const_cast<QueueItem&>(std::as_const(*this).item(i));
}

template <typename Tell>
void UploadQueue::tellObservers(Tell tell)
{
    // An observer must not add or remove observers from within its call, as that could invalidate
    // this iteration.
    for (UploadQueueObserver* observer : observers_)
        tell(*observer);
}

void UploadQueue::append(const QString& localPath)
{
    // The values follow the field order of QueueItem. Folder and description are both strings, so
    // swapping them would still compile.
    items_.push_back(QueueItem{localPath, false, kFolderPlaceholder, kDescriptionPlaceholder,
                               upload_queue::fileNamePart(localPath)});
    tellObservers([this](UploadQueueObserver& o) { o.itemAppended(items_.back()); });
}

void UploadQueue::setSent(int i, bool sent)
{
    QueueItem& target = at(i);
    target.sent = sent;
    tellObservers([&](UploadQueueObserver& o) { o.itemChanged(i, target); });
}

void UploadQueue::replaceTexts(int i, const QString& localPath, const QString& folder,
                               const QString& remoteName, const QString& description)
{
    QueueItem& target = at(i);
    target.localPath = localPath;
    target.folder = folder;
    target.remoteName = remoteName;
    target.description = description;
    tellObservers([&](UploadQueueObserver& o) { o.itemChanged(i, target); });
}

void UploadQueue::removeAt(int i)
{
    at(i);  // raises for a position without an item
    items_.erase(items_.begin() + i);
    // With item 4 selected, removing item 2 makes the selection 3, while removing item 4 makes it
    // -1. Removing a later item changes nothing.
    if (selected_ == i)
        selected_ = -1;
    else if (selected_ > i)
        --selected_;
    tellObservers([i](UploadQueueObserver& o) { o.itemRemoved(i); });
}

void UploadQueue::clear()
{
    items_.clear();
    selected_ = -1;
    tellObservers([](UploadQueueObserver& o) { o.itemsCleared(); });
}

void UploadQueue::exchange(int i, int j)
{
    // Both positions are checked before the swap, so one bad index leaves both items in place.
    std::swap(at(i), at(j));
    tellObservers([i, j](UploadQueueObserver& o) { o.itemsExchanged(i, j); });
}

int UploadQueue::selectedIndex() const
{
    return selected_;
}

void UploadQueue::setSelectedIndex(int i)
{
    selected_ = (i >= 0 && i < count()) ? i : -1;
}

namespace {

// One text of every item, in queue order.
QStringList textsOf(const std::vector<QueueItem>& items, QString QueueItem::*text)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(items.size()));
    for (const QueueItem& entry : items)
        texts.append(entry.*text);
    return texts;
}

} // namespace

QStringList UploadQueue::remoteNames() const
{
    return textsOf(items_, &QueueItem::remoteName);
}

QStringList UploadQueue::folders() const
{
    return textsOf(items_, &QueueItem::folder);
}

QStringList UploadQueue::descriptions() const
{
    return textsOf(items_, &QueueItem::description);
}

void UploadQueue::addObserver(UploadQueueObserver* observer)
{
    // Only the pointer is kept, so the observer must be removed before it is destroyed. Adding it
    // twice makes it hear each change twice.
    observers_.push_back(observer);
}

void UploadQueue::removeObserver(UploadQueueObserver* observer)
{
    // Drops every entry for this observer, including duplicates; one that was never added changes
    // nothing.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}
