#include "forms/main_window_fixture.h"

#include "forms/common/error_box.h"
#include "forms/common/sound.h"
#include "platform/secret/file_key_store.h"
#include "support/temp_dir.h"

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
    previousCurrentDir = QDir::currentPath();
    protector = std::make_unique<PasswordProtector>(std::make_unique<FileKeyStore>(keyDir.path()));
    setMessageBeepHook([this](unsigned type) {
        EXPECT_EQ(type, 0x40u);
        ++beeps;
    });
    setErrorBoxHook([this](const QString&, const QString& text) { errorBoxes << text; });
}

void MainWindowFixture::createWindows(bool show)
{
    // The start-up directory is the working directory at the main window's creation.
    QDir::setCurrent(startDir.path());
    form1 = std::make_unique<TForm1>();
    form2 = std::make_unique<TForm2>();
    aboutBox = std::make_unique<TAboutBox>();
    form4 = std::make_unique<TForm4>();
    danger = std::make_unique<TDanger>();
    Form2 = form2.get();
    AboutBox = aboutBox.get();
    Form4 = form4.get();
    Danger = danger.get();
    Form2->Protector = protector.get();
    Form2->RetryState = [this] { return form1->CheckBox2->isChecked(); };
    form1->OpenFiles = [this](QWidget*) {
        ++openDialogShown;
        return openDialogAnswer;
    };
    if (show) {
        form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
    }
}

void MainWindowFixture::TearDown()
{
    danger.reset();
    form4.reset();
    aboutBox.reset();
    form2.reset();
    form1.reset();
    Form2 = nullptr;
    AboutBox = nullptr;
    Form4 = nullptr;
    Danger = nullptr;
    setMessageBeepHook({});
    setErrorBoxHook({});
    QDir::setCurrent(previousCurrentDir);
}

QString MainWindowFixture::makeFile(const QString& name, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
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
    openDialogAnswer = paths;
    QTest::mouseClick(form1->Button2, Qt::LeftButton);
}

void MainWindowFixture::clickGridRow(int row, Qt::KeyboardModifiers modifiers)
{
    TStringGrid* grid = form1->SG;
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
