#pragma once
// The check before a send: which queued files still lack a description and so are likely to be
// deleted on the server. A file that travels with its own description text is set aside: an
// undescribed item whose remote name is another item's remote name + ".txt" forms a companion
// pair with the first such item, and both leave the check. The windows fill the warning
// dialog's list with the result.
#include <QStringList>

namespace send_check {

// Takes the queue's three lists (in queue order, equal lengths) by value and works on those
// copies. Pairs are taken in queue order: the first undescribed item that has a partner pairs
// with its first partner, then the search begins anew, until no undescribed item has a partner.
// Returns the remote names of the undescribed items left, in queue order.
QStringList FindUndescribed(QStringList remoteNames, QStringList folders, QStringList descriptions);

} // namespace send_check
