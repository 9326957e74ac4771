// Files dropped from the desktop onto the main window: anywhere on it, over the grid too,
// folders and unreadable names skipped, long paths taken whole.
#include "forms/main_window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

// Sends synthetic drag-enter, drag-move and drop events to the main window and checks which local
// paths reach its queue and grid. The drop helper starts at the widget under a point, climbs to
// the first one that accepts drops and returns it, so a test can tell whether the window itself
// took the files. Tests create the windows first, since the helpers use form1, then make files
// under filesDir, drop them and compare queue order.
class WindowDrop : public MainWindowFixture {
protected:
    // Delivers a drop of these paths at a point of the main window the way Qt's window does:
    // to the widget under the point that accepts drops, else to its nearest parent that does.
    // Returns the widget that received it (nullptr when nothing would).
    QWidget* dropAt(const QPoint& at, const QStringList& paths)
    {
        // The events hold only a pointer to this object; it outlives them because sendEvent
        // delivers synchronously.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);

        QWidget* target = form1->childAt(at);
        if (!target)
            target = form1;
        // Checking isWindow first ends the climb at the top level, before parentWidget could yield
        // null. Over the grid, the viewport and then the grid refuse drops, so the climb reaches
        // form1.
        while (!target->isWindow() && !target->acceptDrops())
            target = target->parentWidget();
        if (!target->acceptDrops())
            return nullptr;

        const QPoint local = target->mapFrom(form1, at);
        QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // A widget that ignores the enter event gets no move or drop from Qt, so the simulated
        // drag ends here too.
        if (!enter.isAccepted())
            return nullptr;
        QDragMoveEvent move(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // This says only that the enter event was accepted, not that anything was queued; callers
        // check the queue separately.
        return target;
    }

    QWidget* dropOnWindow(const QStringList& paths) { return dropAt(QPoint(100, 100), paths); }

    QStringList queuedPaths() const
    {
        QStringList paths;
        for (int i = 0; i < form1->Queue.count(); ++i)
            paths << form1->Queue.item(i).localPath;
        return paths;
    }
};

struct DropPlace {
    const char* name;
    QPoint at;   // in the main window's client area
};

void PrintTo(const DropPlace& c, std::ostream* os) { *os << c.name; }

class WindowDropPlace : public WindowDrop, public testing::WithParamInterface<DropPlace> {};

TEST_P(WindowDropPlace, TwoFilesAndAFolderAddExactlyTheTwoFiles)
{
    createWindows();
    const QString first = makeFile(QStringLiteral("first.bin"), 10);
    const QString second = makeFile(QStringLiteral("второй файл.txt"), 20);
    const QString folder = filesDir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // If the folder were descended into rather than skipped, this file would show up as an extra
    // queue entry.
    makeFile(QStringLiteral("folder/inner.bin"), 30);
    EXPECT_FALSE(form1->SG->acceptDrops());
    EXPECT_FALSE(form1->SG->viewport()->acceptDrops());

    // The folder sits between the files, so skipping it must not end the processing of the list.
    QWidget* receiver = dropAt(GetParam().at, {first, folder, second});

    EXPECT_EQ(receiver, form1);
    EXPECT_EQ(queuedPaths(), (QStringList{first, second}));
    EXPECT_EQ(gridRows().size(), 2);
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Places, WindowDropPlace,
    testing::Values(DropPlace{"OverTheGrid", QPoint(404, 188)},
                    DropPlace{"OverTheBanner", QPoint(400, 30)},
                    DropPlace{"OverTheLog", QPoint(300, 400)},
                    DropPlace{"OverTheSendButton", QPoint(400, 316)},
                    DropPlace{"OverTheProgressBar", QPoint(300, 472)},
                    DropPlace{"OverTheRetryCheckBox", QPoint(60, 180)}),
    [](const testing::TestParamInfo<DropPlace>& info) { return std::string(info.param.name); });

TEST_F(WindowDrop, FileAlreadyQueuedIsAddedAgain)
{
    createWindows();
    const QString file = makeFile(QStringLiteral("twice.bin"), 10);
    addThroughDialog({file});

    ASSERT_EQ(dropOnWindow({file}), form1);

    EXPECT_EQ(queuedPaths(), (QStringList{file, file}));
    ASSERT_EQ(form1->Queue.count(), 2);
    EXPECT_EQ(form1->Queue.item(1).remoteName, QStringLiteral("twice.bin"));
    EXPECT_EQ(gridRows().size(), 2);
}

TEST_F(WindowDrop, LongPathArrivesWhole)
{
    createWindows();
    const QString folder = filesDir.filePath(QString(120, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Pads the whole path to 300 characters, beyond the classic Windows limit of 260. With a
    // 29-character filesDir path, the folder takes 29 + 1 + 120 = 150, leaving 300 - 150 - 1 = 149
    // for the name.
    const int nameLength = 300 - static_cast<int>(folder.size()) - 1;
    ASSERT_GT(nameLength, 10);
    // Keeps the name below the 255-unit limit that common file systems set for one path component.
    ASSERT_LT(nameLength, 250);
    const QString path = folder + QLatin1Char('/') + QString(nameLength, QLatin1Char('n'));
    ASSERT_EQ(path.size(), 300);
    makeFile(path.mid(filesDir.path().size() + 1), 1);

    ASSERT_EQ(dropOnWindow({path}), form1);

    EXPECT_EQ(queuedPaths(), QStringList{path});
    ASSERT_EQ(gridRows().size(), 1);
    // The separator right after the path proves the grid text was not cut short.
    EXPECT_TRUE(gridRows()[0].startsWith(path + QLatin1Char('|')));
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

TEST_F(WindowDrop, MissingNameIsSkippedSilently)
{
    createWindows();
    const QString missing = filesDir.filePath(QStringLiteral("gone.bin"));
    const QString present = makeFile(QStringLiteral("here.bin"), 10);

    // The missing name comes first, so the present file is queued only if the skip lets processing
    // continue.
    ASSERT_EQ(dropOnWindow({missing, present}), form1);

    EXPECT_EQ(queuedPaths(), QStringList{present});
    EXPECT_EQ(gridRows().size(), 1);
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

} // namespace
