/*
 * Checks which queued files are reported as lacking a description. An undescribed entry whose name
 * is another entry's name plus ".txt" is taken for that one's companion, and the pair is left out;
 * the undescribed entries that remain are listed in queue order. The table runs hand-made queues
 * built by queueOf, and the random test compares the result with a slower version that scans again
 * after each removal. Both feed the check three parallel lists read from one queue.
 */
#include "core/check/find_undescribed.h"

#include "core/queue/upload_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The table expects a retyped placeholder to count as undescribed, one being enough though the
// other text is filled in. A folder placeholder with an added blank and two empty texts count as
// described.
enum class Texts { Described, Undescribed, FolderRetyped, DescriptionRetyped, FolderWithBlank, BothEmpty };

struct Entry {
    QString remoteName;
    Texts texts;
    bool sent = false;
};

// Builds the queue the way the windows do: append, edit the texts, let a run set marks.
UploadQueue queueOf(const std::vector<Entry>& entries)
{
    UploadQueue queue;
    for (const Entry& entry : entries) {
        // Entries with equal names get equal paths, so these tests need a queue that takes the
        // same file twice.
        const QString path = QStringLiteral("/files/") + entry.remoteName;
        queue.append(path);
        const int i = queue.count() - 1;
        switch (entry.texts) {
        case Texts::Described:
            queue.replaceTexts(i, path, QStringLiteral("Игры"), entry.remoteName, QStringLiteral("Новая версия"));
            break;
        case Texts::Undescribed:
            queue.replaceTexts(i, path, kFolderPlaceholder, entry.remoteName, kDescriptionPlaceholder);
            break;
        case Texts::FolderRetyped:
            queue.replaceTexts(i, path, QStringLiteral("папка для программы"), entry.remoteName, QStringLiteral("Демо"));
            break;
        case Texts::DescriptionRetyped:
            queue.replaceTexts(i, path, QStringLiteral("Игры"), entry.remoteName, QStringLiteral("КРАТКОЕ описание файлы"));
            break;
        case Texts::FolderWithBlank:
            queue.replaceTexts(i, path, kFolderPlaceholder + QLatin1Char(' '), entry.remoteName, QStringLiteral("Демо"));
            break;
        case Texts::BothEmpty:
            queue.replaceTexts(i, path, QString(), entry.remoteName, QString());
            break;
        }
        queue.setSent(i, entry.sent);
    }
    return queue;
}

QStringList findUndescribedIn(const UploadQueue& queue)
{
    return send_check::FindUndescribed(queue.remoteNames(), queue.folders(), queue.descriptions());
}

// The check as first designed: after every removal the scan starts again at the first position.
QStringList findUndescribedByFullRescan(QStringList names, QStringList folders, QStringList descriptions)
{
    bool removed = true;
    while (removed) {
        removed = false;
        for (qsizetype p = 0; p < names.size() && !removed; ++p) {
            // Only the entry with the longer name must be undescribed. Its partner q is not asked,
            // so a described r still clears an undescribed r.txt, while a described r.txt leaves
            // an undescribed r listed.
            if (upload_queue::isDescribed(folders[p], descriptions[p]))
                continue;
            for (qsizetype q = 0; q < names.size(); ++q) {
                if (q != p && names[q] + QStringLiteral(".txt") == names[p]) {
                    // The higher index goes first: with p = 0 and q = 3, removing 0 first would
                    // move the partner to 2, and index 3 would hit the wrong entry.
                    for (const qsizetype r : {std::max(p, q), std::min(p, q)}) {
                        names.removeAt(r);
                        folders.removeAt(r);
                        descriptions.removeAt(r);
                    }
                    // Ends the p loop through its condition, as break leaves only the q loop, and
                    // asks for another pass. Each such pass removes two entries, so the scan comes
                    // to an end.
                    removed = true;
                    break;
                }
            }
        }
    }
    QStringList result;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!upload_queue::isDescribed(folders[i], descriptions[i]))
            result.append(names[i]);
    }
    return result;
}

} // namespace

TEST(FindUndescribed, ListsUndescribedFilesWithoutACompanion)
{
    const Texts D = Texts::Described;
    const Texts U = Texts::Undescribed;
    struct Case {
        const char* what;
        std::vector<Entry> queue;
        QStringList listed;
    };
    // Pairs are taken from the front of the queue and each entry is used once. In r, r.txt,
    // r.txt.txt the middle one pairs with r and r.txt.txt is left; reversed, r.txt.txt comes
    // first, pairs with r.txt and leaves r. With r.txt, a described r and an undescribed r, the
    // first r is used up and the second is listed.
    const std::vector<Case> cases = {
        {"empty queue", {}, {}},
        {"all described", {{"a", D}, {"b", D}}, {}},
        {"one undescribed among described", {{"a", D}, {"b", U}, {"c", D}}, {"b"}},
        {"listed in queue order", {{"z", U}, {"a", D}, {"m", U}, {"b", U}}, {"z", "m", "b"}},
        {"described r with undescribed r.txt", {{"r", D}, {"r.txt", U}}, {}},
        {"described r.txt queued before r", {{"r.txt", U}, {"r", D}}, {}},
        {"undescribed r then r.txt", {{"r", U}, {"r.txt", U}}, {}},
        {"undescribed r.txt then r", {{"r.txt", U}, {"r", U}}, {}},
        {"undescribed r with described r.txt", {{"r", U}, {"r.txt", D}}, {"r"}},
        {"described r.txt first, undescribed r", {{"r.txt", D}, {"r", U}}, {"r"}},
        {"letter case differs in the name", {{"R", U}, {"r.txt", U}}, {"R", "r.txt"}},
        {"letter case differs in the suffix", {{"r", U}, {"r.TXT", U}}, {"r", "r.TXT"}},
        {"chain of three", {{"r", U}, {"r.txt", U}, {"r.txt.txt", U}}, {"r.txt.txt"}},
        {"chain of three reversed", {{"r.txt.txt", U}, {"r.txt", U}, {"r", U}}, {"r"}},
        {"two r and one r.txt", {{"r", U}, {"r", U}, {"r.txt", U}}, {"r"}},
        {"pairs with its first partner, described or not", {{"r.txt", U}, {"r", D}, {"r", U}}, {"r"}},
        {"empty remote name and .txt", {{"", U}, {".txt", U}}, {}},
        {"a name never pairs with itself", {{"x.txt", U}}, {"x.txt"}},
        {"retyped folder placeholder", {{"a", Texts::FolderRetyped}}, {"a"}},
        {"retyped description placeholder", {{"a", Texts::DescriptionRetyped}}, {"a"}},
        {"folder placeholder with an added blank", {{"a", Texts::FolderWithBlank}}, {}},
        {"empty folder and description", {{"a", Texts::BothEmpty}}, {}},
        {"sent marks play no part", {{"s", U, true}, {"p", U, true}, {"p.txt", U, true}, {"d", D, true}}, {"s"}},
        {"two pairs and a leftover", {{"a.txt", U}, {"b", U}, {"c", U}, {"a", U}, {"b.txt", U}}, {"c"}},
    };
    for (const Case& c : cases) {
        const UploadQueue queue = queueOf(c.queue);
        const QStringList names = queue.remoteNames();
        EXPECT_EQ(findUndescribedIn(queue), c.listed) << c.what;
        EXPECT_EQ(queue.remoteNames(), names) << c.what << ": the queue must stay as it was";
    }
}

TEST(FindUndescribed, FindsTheSamePairsAsAFullRescanAfterEachRemoval)
{
    // A chain of three and a pair. Up to nine entries are drawn from these five names, so repeats
    // and competing partners are frequent.
    const QStringList names = {QStringLiteral("a"), QStringLiteral("a.txt"), QStringLiteral("a.txt.txt"),
                               QStringLiteral("b"), QStringLiteral("b.txt")};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes up again on the next run.
    std::mt19937 random(20240601);
    for (int round = 0; round < 5000; ++round) {
        std::vector<Entry> entries(random() % 10);
        for (Entry& entry : entries) {
            entry.remoteName = names[static_cast<qsizetype>(random() % names.size())];
            entry.texts = random() % 3 == 0 ? Texts::Described : Texts::Undescribed;
        }
        const UploadQueue queue = queueOf(entries);
        // Fatal, so the first mismatch ends the run. The message gives the names but not which
        // entries were described.
        ASSERT_EQ(findUndescribedIn(queue),
                  findUndescribedByFullRescan(queue.remoteNames(), queue.folders(), queue.descriptions()))
            << "round " << round << ": " << queue.remoteNames().join(QLatin1Char(' ')).toStdString();
    }
}
