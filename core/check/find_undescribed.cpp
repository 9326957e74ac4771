#include "core/check/find_undescribed.h"

#include "core/queue/upload_queue.h"

#include <QString>
#include <algorithm>

namespace {

const QString kCompanionSuffix = QStringLiteral(".txt");

// The first position other than `self` whose remote name + ".txt" is `name`, or -1.
qsizetype firstPartnerOf(const QStringList& remoteNames, qsizetype self)
{
    const QString& name = remoteNames[self];
    if (!name.endsWith(kCompanionSuffix))
        return -1;
    const QString partnerName = name.chopped(kCompanionSuffix.size());
    for (qsizetype q = 0; q < remoteNames.size(); ++q) {
        if (q != self && remoteNames[q] == partnerName)
            return q;
    }
    return -1;
}

} // namespace

namespace send_check {

QStringList FindUndescribed(QStringList remoteNames, QStringList folders, QStringList descriptions)
{
    const qsizetype count = std::min({remoteNames.size(), folders.size(), descriptions.size()});
    remoteNames.resize(count);
    folders.resize(count);
    descriptions.resize(count);

    qsizetype p = 0;
    while (p < remoteNames.size()) {
        const bool described = upload_queue::isDescribed(folders[p], descriptions[p]);
        const qsizetype partner = described ? -1 : firstPartnerOf(remoteNames, p);
        if (partner < 0) {
            ++p;
            continue;
        }
        // The higher position first, so that the lower one still names the right entry.
        for (const qsizetype removed : {std::max(p, partner), std::min(p, partner)}) {
            remoteNames.removeAt(removed);
            folders.removeAt(removed);
            descriptions.removeAt(removed);
        }
        // A removal only takes partners away, so a scan begun anew would pass over every item
        // already passed over. Going on with the item that followed p finds the same pairs in
        // the same order; it moved one place forward when its partner stood before it.
        if (partner < p)
            --p;
    }

    QStringList undescribed;
    for (qsizetype i = 0; i < remoteNames.size(); ++i) {
        if (!upload_queue::isDescribed(folders[i], descriptions[i]))
            undescribed.append(remoteNames[i]);
    }
    return undescribed;
}

} // namespace send_check
