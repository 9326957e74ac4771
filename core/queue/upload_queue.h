#pragma once
// The upload queue: the ordered files of the next send run with their remote names, target
// folders, short descriptions and sent marks. Holding the five values of an item together
// guarantees what parallel lists would have to keep by care: every item always has all five
// values, and adding, removing or reordering moves them together.
// The queue also remembers the check-list's one selected item.
#include "platform/errors/exception.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

extern const QString kFolderPlaceholder;       // "папка для программы"
extern const QString kDescriptionPlaceholder;  // "КРАТКОЕ описание файлы"

namespace upload_queue {

// The text behind the path's last separator, or the whole path when it has none; which
// characters separate is the system's rule, kept in platform/files.
QString fileNamePart(const QString& path);

// A described item has a real folder and a real description: neither equals its placeholder,
// compared exactly and case-sensitively. Only described items get a description file, and only
// undescribed ones are warned about.
bool isDescribed(const QString& folder, const QString& description);

} // namespace upload_queue

struct QueueItem {
    QString localPath;
    bool sent = false;
    QString folder;
    QString description;
    QString remoteName;
};

// "List index out of bounds (<i>)": a position that names no queue item. Reaching one is a
// programming fault; it is raised rather than reading past the end.
class EListError : public Exception {
public:
    explicit EListError(int index)
        : Exception(QStringLiteral("List index out of bounds (%1)").arg(index)) {}
};

// Told of every change to a queue's items, right after it is made, on the thread that makes it
// (a copy of a queue that is being sent, kept current while the run reads it).
class UploadQueueObserver {
public:
    virtual void itemAppended(const QueueItem& item) = 0;
    // The item's sent mark or texts changed; `item` is the item as it stands now.
    virtual void itemChanged(int i, const QueueItem& item) = 0;
    virtual void itemRemoved(int i) = 0;
    virtual void itemsExchanged(int i, int j) = 0;
    virtual void itemsCleared() = 0;

protected:
    ~UploadQueueObserver() = default;
};

class UploadQueue {
public:
    UploadQueue() = default;
    // A copy starts without observers; assigning keeps the target's observers, which are not told
    // of the new items.
    UploadQueue(const UploadQueue& other) : items_(other.items_), selected_(other.selected_) {}
    UploadQueue& operator=(const UploadQueue& other)
    {
        items_ = other.items_;
        selected_ = other.selected_;
        return *this;
    }

    int count() const;
    const QueueItem& item(int i) const;

    // A new last item: sent mark clear, both placeholders, remote name =
    // upload_queue::fileNamePart(localPath). The path is kept exactly as given: no check that
    // it exists, duplicates allowed.
    void append(const QString& localPath);
    void setSent(int i, bool sent);
    // Keeps the item's sent mark and position.
    void replaceTexts(int i, const QString& localPath, const QString& folder,
                      const QString& remoteName, const QString& description);
    void removeAt(int i);
    void clear();
    // All five values change places, sent marks included.
    void exchange(int i, int j);

    // The selected item behaves as a list box's: removing an item before it keeps the same item
    // selected, removing the selected item or clearing leaves none selected, and an exchange
    // keeps the selection on its position. The windows set it from the grid before they use it.
    int selectedIndex() const;  // -1 = no selected item
    void setSelectedIndex(int i);  // a position out of range selects nothing

    // Copies in queue order; changing them leaves the queue as it is.
    QStringList remoteNames() const;
    QStringList folders() const;
    QStringList descriptions() const;

    // The observer hears every change from now until it is removed.
    void addObserver(UploadQueueObserver* observer);
    void removeObserver(UploadQueueObserver* observer);

private:
    QueueItem& at(int i);
    template <typename Tell>
    void tellObservers(Tell tell);

    std::vector<QueueItem> items_;
    int selected_ = -1;
    std::vector<UploadQueueObserver*> observers_;
};
