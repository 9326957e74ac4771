/*
 * Gives main window tests a program of their own: temporary directories, services that record
 * sounds, error boxes and file choices instead of showing them, and helpers that work the window
 * by mouse clicks and read its grid and log. SetUp() prepares the services but builds no window,
 * so a test can still adjust them before createWindows(). The helpers that click or read need
 * form1 and so come after that call.
 */
#include "forms/main_window_fixture.h"

#include "support/temp_dir.h"
#include "support/window_services.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

void MainWindowFixture::SetUp()
{
    ASSERT_TRUE(startDir.isValid());
    ASSERT_TRUE(filesDir.isValid());
    ASSERT_TRUE(keyDir.isValid());
    // The open dialog moves the current directory; the next test starts where this one did.
    previousCurrentDir = QDir::currentPath();
    services = testServices(startDir.path(), keyDir.path());
    services.playMessageSound = [this](unsigned type) {
        // Another type fails the running test but is still counted.
        EXPECT_EQ(type, 0x40u);
        ++beeps;
    };
    services.showErrorBox = [this](const QString&, const QString& text) { errorBoxes << text; };
    services.chooseFiles = [this](QWidget*) {
        ++openDialogShown;
        return openDialogAnswer;
    };
}

void MainWindowFixture::createWindows(bool show)
{
    // The pointers below lead into this object and hold until TearDown() or another
    // createWindows().
    windows = std::make_unique<ProgramWindows>(services, transportFor);
    form1 = &windows->form1;
    form2 = &windows->form2;
    aboutBox = &windows->aboutBox;
    form4 = &windows->form4;
    danger = &windows->danger;
    if (show) {
        form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form1));
    }
}

void MainWindowFixture::setFtpDeadlines(std::chrono::milliseconds read, std::chrono::milliseconds acceptAndWrite)
{
    transports.FTP.Options.ReadTimeout = read;
    transports.FTP.Options.AcceptTimeout = acceptAndWrite;
    transports.FTP.Options.WriteTimeout = acceptAndWrite;
}

void MainWindowFixture::TearDown()
{
    // The windows go first, while the services and directories they were given still exist.
    windows.reset();
    QDir::setCurrent(previousCurrentDir);
}

QString MainWindowFixture::makeFile(const QString& name, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Bytes 0, 1 and 2 are 0, 131 and 6. The i / 251 term keeps the pattern from repeating every
    // 256 bytes: byte 256 is 1, not 0, so a lost or swapped block shows.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return makeFileWith(name, bytes);
}

QString MainWindowFixture::makeFileWith(const QString& name, const QByteArray& bytes)
{
    const QString path = filesDir.filePath(name);
    writeWholeFile(path, bytes);
    return path;
}

void MainWindowFixture::addThroughDialog(const QStringList& paths)
{
    // Set before the click, as chooseFiles returns it during the click.
    openDialogAnswer = paths;
    QTest::mouseClick(form1->Button2, Qt::LeftButton);
}

void MainWindowFixture::clickGridRow(int row, Qt::KeyboardModifiers modifiers)
{
    TStringGrid* grid = form1->SG;
    // `row` counts from 1 and the model from 0: row 1 here is the first entry of gridRows().
    const QRect cell = grid->visualRect(grid->model()->index(row - 1, 0));
    ASSERT_TRUE(cell.isValid()) << "row " << row << " is not on screen";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, cell.center());
}

QStringList MainWindowFixture::gridRows() const
{
    QStringList rows;
    const TStringGrid* grid = form1->SG;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QTableWidgetItem* path = grid->item(r, 0);
        const QTableWidgetItem* size = grid->item(r, 1);
        // A missing cell reads as empty text, so a blank row gives "|".
        rows << (path ? path->text() : QString()) + QLatin1Char('|') + (size ? size->text() : QString());
    }
    return rows;
}

QStringList MainWindowFixture::logLines() const
{
    QStringList lines;
    for (int i = 0; i < form1->ListBox1->count(); ++i)
        lines << form1->ListBox1->item(i)->text();
    return lines;
}

QString MainWindowFixture::settingsPath() const
{
    return startDir.filePath(QStringLiteral("setup.ini"));
}

QString MainWindowFixture::logPath() const
{
    return startDir.filePath(QStringLiteral("log.txt"));
}
