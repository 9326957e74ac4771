/*
 * Exercises UploadQueue, the ordered list of files to send with their texts, sent marks and one
 * selected position, and the two helpers that cut out a file name and judge whether an item is
 * described. Most queue tests start from the FilledUploadQueue fixture, which builds four
 * distinguishable items and keeps a separate copy of each. A test changes the queue and then
 * compares it with those copies by their original numbers, so a value that fails to move along
 * with its item shows up.
 */
#include "core/queue/upload_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Takes the texts in the order replaceTexts does, with the remote name before the description,
// while QueueItem is initialised with the description first. All are strings, so the compiler
// would not notice a swap.
QueueItem itemOf(const QString& path, bool sent, const QString& folder, const QString& remoteName,
                 const QString& description)
{
    return QueueItem{path, sent, folder, description, remoteName};
}

// Compares field by field, so a failure names the value that differs.
void expectSameItem(const QueueItem& actual, const QueueItem& expected)
{
    EXPECT_EQ(actual.localPath, expected.localPath);
    EXPECT_EQ(actual.sent, expected.sent);
    EXPECT_EQ(actual.folder, expected.folder);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.remoteName, expected.remoteName);
}

// A queue A, B, C, D whose items differ in every value; B and D carry their sent marks.
class FilledUploadQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QStringList names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                   QStringLiteral("D")};
        for (int i = 0; i < names.size(); ++i) {
            expected.push_back(itemOf(QStringLiteral("/data/") + names[i] + QStringLiteral(".bin"), i % 2 == 1,
                                      QStringLiteral("Папка ") + names[i], QStringLiteral("remote-") + names[i],
                                      QStringLiteral("Описание ") + names[i] + QStringLiteral("\r\nвторая строка")));
            // append puts the new item last, at position i, which makes i valid for the two calls
            // after it. They are needed because append itself sets only placeholder texts and no
            // sent mark.
            queue.append(expected.back().localPath);
            queue.replaceTexts(i, expected.back().localPath, expected.back().folder, expected.back().remoteName,
                               expected.back().description);
            queue.setSent(i, expected.back().sent);
        }
    }

    // Takes the original numbers of the items in the order now expected: {1, 3} means B, then D,
    // and nothing else.
    void expectOrder(const std::vector<int>& order) const
    {
        // Leaves this helper on a wrong count, before the loop could ask for a position that does
        // not exist.
        ASSERT_EQ(queue.count(), static_cast<int>(order.size()));
        for (std::size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameItem(queue.item(static_cast<int>(i)), expected[static_cast<std::size_t>(order[i])]);
        }
    }

    UploadQueue queue;
    // Stays in the original order A to D whatever is done to the queue, so an index into it names
    // an item, not a position.
    std::vector<QueueItem> expected;
};

} // namespace

TEST(UploadQueue, FileNamePartIsTheTextBehindTheLastSeparator)
{
    // Without a separator the whole text is the name; with a trailing one the name is empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/home/user/Игры/setup.exe"), QStringLiteral("setup.exe")},
        {QStringLiteral("relative/dir/file.tar.gz"), QStringLiteral("file.tar.gz")},
        {QStringLiteral("plain.txt"), QStringLiteral("plain.txt")},
        {QStringLiteral("/ends/with/slash/"), QString()},
        {QString(), QString()},
        {QStringLiteral("/top"), QStringLiteral("top")},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(upload_queue::fileNamePart(path), name) << path.toStdString();
}

TEST(UploadQueue, DescribedMeansNeitherTextEqualsItsPlaceholderExactly)
{
    struct Case {
        QString folder;
        QString description;
        bool described;
    };
    const QString realFolder = QStringLiteral("Игры");
    const QString realDescription = QStringLiteral("Новая версия");
    // Only an exact match with a placeholder counts as not described. Two empty texts are
    // therefore described, and so is a placeholder with a space added or with different letter
    // case.
    const std::vector<Case> cases = {
        {kFolderPlaceholder, kDescriptionPlaceholder, false},
        {kFolderPlaceholder, realDescription, false},
        {realFolder, kDescriptionPlaceholder, false},
        {realFolder, realDescription, true},
        {QString(), QString(), true},
        {kFolderPlaceholder + QLatin1Char(' '), realDescription, true},
        {QStringLiteral("Папка для программы"), QStringLiteral("краткое описание файлы"), true},
    };
    // Fixes the placeholder texts themselves; the last row above differs from them by letter case
    // alone and would lose its meaning if they changed.
    EXPECT_EQ(kFolderPlaceholder, QStringLiteral("папка для программы"));
    EXPECT_EQ(kDescriptionPlaceholder, QStringLiteral("КРАТКОЕ описание файлы"));
    for (const Case& c : cases)
        EXPECT_EQ(upload_queue::isDescribed(c.folder, c.description), c.described)
            << c.folder.toStdString() << " / " << c.description.toStdString();
}

TEST_F(FilledUploadQueue, AppendedItemsCarryPlaceholdersAndTheirOwnFileNames)
{
    const QStringList paths = {QStringLiteral("/srv/one.zip"), QStringLiteral("/srv/two/Два.doc"),
                               QStringLiteral("/data/A.bin")};
    for (const QString& path : paths)
        queue.append(path);

    // Four items from the fixture and three new ones; the old ones must come through untouched.
    ASSERT_EQ(queue.count(), 7);
    for (int i = 0; i < 4; ++i)
        expectSameItem(queue.item(i), expected[static_cast<std::size_t>(i)]);
    for (int k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(k);
        expectSameItem(queue.item(4 + k), itemOf(paths[k], false, kFolderPlaceholder, upload_queue::fileNamePart(paths[k]),
                                                 kDescriptionPlaceholder));
        EXPECT_FALSE(upload_queue::isDescribed(queue.item(4 + k).folder, queue.item(4 + k).description));
    }
    // This path equals that of item A, yet it gets an entry of its own with the plain file name,
    // not A's "remote-A".
    EXPECT_EQ(queue.item(6).remoteName, QStringLiteral("A.bin"));  // a file queued twice
}

TEST_F(FilledUploadQueue, ExchangeCarriesAllFiveValues)
{
    // Swapping positions 1 and 2 gives A, C, B, D; swapping 0 and 1 then gives C, A, B, D.
    queue.exchange(1, 2);
    expectOrder({0, 2, 1, 3});
    queue.exchange(0, 1);
    expectOrder({2, 0, 1, 3});
}

TEST_F(FilledUploadQueue, RemoveAtMovesLaterItemsForwardWithTheirMarks)
{
    // Positions count in the queue as it is at each call: after A is gone, position 1 is C, and
    // after that it is D, which leaves B.
    queue.removeAt(0);
    expectOrder({1, 2, 3});
    queue.removeAt(1);
    expectOrder({1, 3});
    queue.removeAt(1);
    expectOrder({1});
}

TEST_F(FilledUploadQueue, ReplaceTextsKeepsMarkAndPosition)
{
    // Item B is marked as sent and must stay so. The empty remote name is kept as given, not
    // filled in from the path.
    queue.replaceTexts(1, QStringLiteral("/other/path"), QStringLiteral("Софт"), QString(), QStringLiteral("x"));
    expectSameItem(queue.item(1), itemOf(QStringLiteral("/other/path"), true, QStringLiteral("Софт"), QString(),
                                         QStringLiteral("x")));
    expectSameItem(queue.item(0), expected[0]);
    expectSameItem(queue.item(2), expected[2]);
}

TEST_F(FilledUploadQueue, ListsAreCopiesInQueueOrder)
{
    // The exchange makes the queue D, B, C, A, so lists still in the order of appending would
    // fail.
    queue.exchange(0, 3);
    EXPECT_EQ(queue.remoteNames(), (QStringList{QStringLiteral("remote-D"), QStringLiteral("remote-B"),
                                                QStringLiteral("remote-C"), QStringLiteral("remote-A")}));
    EXPECT_EQ(queue.folders(), (QStringList{expected[3].folder, expected[1].folder, expected[2].folder,
                                            expected[0].folder}));
    EXPECT_EQ(queue.descriptions(), (QStringList{expected[3].description, expected[1].description,
                                                 expected[2].description, expected[0].description}));
}

TEST_F(FilledUploadQueue, ClearEmptiesEverything)
{
    // Something is selected first, so the -1 below proves that clear resets the selection.
    queue.setSelectedIndex(2);
    queue.clear();
    EXPECT_EQ(queue.count(), 0);
    EXPECT_EQ(queue.selectedIndex(), -1);
    EXPECT_TRUE(queue.remoteNames().isEmpty());
    EXPECT_TRUE(queue.folders().isEmpty());
    EXPECT_TRUE(queue.descriptions().isEmpty());
}

TEST_F(FilledUploadQueue, SelectionFollowsItsItemLikeAListBox)
{
    // The steps run one after another on the same queue, so each expected value depends on all the
    // steps before it, and a new step belongs at the end.
    struct Step {
        const char* what;
        std::function<void(UploadQueue&)> action;
        int selectedAfter;
    };
    // The selection is a position: after the exchange it stays at 2, which now holds D. Removing A
    // moves D to 1 and the selection with it; removing D then selects none and leaves two items.
    // Setting a position outside the queue raises nothing but clears the selection.
    const std::vector<Step> steps = {
        {"select C", [](UploadQueue& q) { q.setSelectedIndex(2); }, 2},
        {"exchange keeps the position", [](UploadQueue& q) { q.exchange(2, 3); }, 2},
        {"append keeps it", [](UploadQueue& q) { q.append(QStringLiteral("/e")); }, 2},
        {"removing a later item keeps it", [](UploadQueue& q) { q.removeAt(4); }, 2},
        {"removing an earlier item follows the item", [](UploadQueue& q) { q.removeAt(0); }, 1},
        {"removing the selected item selects none", [](UploadQueue& q) { q.removeAt(1); }, -1},
        {"select the last", [](UploadQueue& q) { q.setSelectedIndex(q.count() - 1); }, 1},
        {"past the end selects none", [](UploadQueue& q) { q.setSelectedIndex(q.count()); }, -1},
        {"select the first", [](UploadQueue& q) { q.setSelectedIndex(0); }, 0},
        {"negative selects none", [](UploadQueue& q) { q.setSelectedIndex(-5); }, -1},
    };
    for (const Step& step : steps) {
        step.action(queue);
        EXPECT_EQ(queue.selectedIndex(), step.selectedAfter) << step.what;
    }
}

TEST_F(FilledUploadQueue, PositionWithoutItemRaisesAndChangesNothing)
{
    struct Operation {
        const char* what;
        std::function<void(UploadQueue&)> run;
        const char* message;
    };
    // The message carries the offending position. For exchange the first position, 3, is valid and
    // only the second is not, so both have to be checked before anything moves.
    const std::vector<Operation> operations = {
        {"item", [](UploadQueue& q) { q.item(4); }, "List index out of bounds (4)"},
        {"setSent", [](UploadQueue& q) { q.setSent(-1, true); }, "List index out of bounds (-1)"},
        {"replaceTexts", [](UploadQueue& q) { q.replaceTexts(4, {}, {}, {}, {}); }, "List index out of bounds (4)"},
        {"removeAt", [](UploadQueue& q) { q.removeAt(7); }, "List index out of bounds (7)"},
        {"exchange", [](UploadQueue& q) { q.exchange(3, 4); }, "List index out of bounds (4)"},
    };
    for (const Operation& operation : operations) {
        try {
            operation.run(queue);
            ADD_FAILURE() << operation.what << " did not raise";
        } catch (const EListError& error) {
            EXPECT_EQ(error.Message(), QString::fromLatin1(operation.message)) << operation.what;
        }
    }
    // One check after all the refused calls suffices, since a change made by any of them would
    // still show in the count, order or values.
    expectOrder({0, 1, 2, 3});
}
