// The add button's own open dialog, driven through its widgets: which files it lists, how a
// typed name that names no file comes back, and Qt's standard texts in Russian.
#include "forms/main_window_fixture.h"

#include "forms/common/qt_translations.h"
#include "forms/main/open_files_dialog.h"
#include "support/modal_helper.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include <functional>

namespace {

QPushButton* dialogButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return buttons ? buttons->button(which) : nullptr;
}

class OpenDialogWindow : public MainWindowFixture {
protected:
    // The windows get the program's own open dialog.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        services.chooseFiles = forms::chooseFilesToQueue;
    }

    // Shows the program's open dialog through the add button, runs `drive` on it once it is up
    // (drive must close it) and returns when the button's handler is done.
    void throughTheAddButton(std::function<void(QFileDialog*)> drive)
    {
        onNextModal([drive](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                ADD_FAILURE() << "the modal window is no file dialog";
                modal->close();
                return;
            }
            drive(dialog);
            if (dialog->isVisible() && !waitUntil([dialog] { return !dialog->isVisible(); },
                                                  modal_helper::kDeadline)) {
                ADD_FAILURE() << "the open dialog stayed open";
                dialog->reject();
            }
        });
        QTest::mouseClick(form1->Button2, Qt::LeftButton);
    }

    // The names the dialog's file list shows, once it has listed at least `expected` of them.
    static QStringList listedNames(QFileDialog* dialog, int expected)
    {
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        if (!list)
            return {};
        const auto names = [list] {
            QStringList out;
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < list->model()->rowCount(root); ++r)
                out << list->model()->index(r, 0, root).data().toString();
            return out;
        };
        waitUntil([&] { return names().size() >= expected; }, modal_helper::kDeadline);
        return names();
    }
};

// Every file is listed under the one filter, whatever its name looks like.
struct ListedFile {
    const char* name;
    const char* fileName;
};

void PrintTo(const ListedFile& c, std::ostream* os) { *os << c.name; }

class OpenDialogListsEveryFile : public OpenDialogWindow, public testing::WithParamInterface<ListedFile> {};

TEST_P(OpenDialogListsEveryFile, UnderTheOneFilterShownByItsNameAlone)
{
    const QString name = QString::fromUtf8(GetParam().fileName);
    const QString folder = filesDir.path();
    makeFile(name, 10);
    makeFile(QStringLiteral("neighbour.txt"), 10);
    createWindows();
    QStringList listed;
    QStringList filters;
    throughTheAddButton([&](QFileDialog* dialog) {
        dialog->setDirectory(folder);
        listed = listedNames(dialog, 2);
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                filters << combo->itemText(i);
        dialog->reject();
    });

    EXPECT_TRUE(listed.contains(name)) << listed.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("neighbour.txt")));
    EXPECT_EQ(filters, QStringList{QStringLiteral("Любые фаилы")});
    EXPECT_EQ(form1->Queue.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenDialogListsEveryFile,
    testing::Values(ListedFile{"WithoutADot", "README"},
                    ListedFile{"WithoutADotInCapitalsAndLower", "Makefile"},
                    ListedFile{"EndingInADot", "backup."},
                    ListedFile{"WithTwoDots", "archive.tar.gz"},
                    ListedFile{"WithACommonExtension", "отчёт.pdf"}),
    [](const testing::TestParamInfo<ListedFile>& info) { return std::string(info.param.name); });

// A typed name that names no file comes back unchanged, whichever way the user confirms it;
// the grid then reports it.
struct Confirmation {
    const char* name;
    std::function<void(QFileDialog*, QLineEdit*)> confirm;
};

void PrintTo(const Confirmation& c, std::ostream* os) { *os << c.name; }

class OpenDialogTypedName : public OpenDialogWindow, public testing::WithParamInterface<Confirmation> {};

TEST_P(OpenDialogTypedName, ThatNamesNoFileIsReturnedAndQueued)
{
    createWindows();
    const QString folder = filesDir.path();
    makeFile(QStringLiteral("present.bin"), 10);
    throughTheAddButton([&](QFileDialog* dialog) {
        dialog->setDirectory(folder);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            ADD_FAILURE() << "the file dialog has no name box";
            dialog->reject();
            return;
        }
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("nosuch.bin"));
        GetParam().confirm(dialog, name);
    });

    ASSERT_EQ(form1->Queue.count(), 1);
    EXPECT_EQ(form1->Queue.item(0).localPath, QDir(folder).filePath(QStringLiteral("nosuch.bin")));
    EXPECT_EQ(errorBoxes, QStringList{QStringLiteral("File not found.")});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OpenDialogTypedName,
    testing::Values(Confirmation{"EnterInTheNameBox",
                                 [](QFileDialog*, QLineEdit* name) { QTest::keyClick(name, Qt::Key_Return); }},
                    Confirmation{"OpenButton",
                                 [](QFileDialog* dialog, QLineEdit*) {
                                     QPushButton* open = dialogButton(dialog, QDialogButtonBox::Open);
                                     ASSERT_NE(open, nullptr);
                                     QTest::mouseClick(open, Qt::LeftButton);
                                 }}),
    [](const testing::TestParamInfo<Confirmation>& info) { return std::string(info.param.name); });

// Even where the platform offers its own file dialog, the program's own comes up: a platform
// dialog would refuse the typed name above.
TEST_F(OpenDialogWindow, NoPlatformDialogTakesItsPlace)
{
    createWindows();
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    bool ownWidgets = false;
    bool platformAllowed = true;
    throughTheAddButton([&](QFileDialog* dialog) {
        ownWidgets = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) != nullptr;
        platformAllowed = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        dialog->reject();
    });
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);

    EXPECT_TRUE(ownWidgets);
    EXPECT_FALSE(platformAllowed);
}

// Qt's standard texts come out Russian once the program has loaded Qt's Russian catalogue.
class QtRussianTexts : public OpenDialogWindow {
protected:
    void SetUp() override
    {
        OpenDialogWindow::SetUp();
        if (!QFile::exists(forms::qtRussianCatalogue()))
            GTEST_SKIP() << "Qt's Russian catalogue is not installed (" << forms::qtRussianCatalogue().toStdString()
                         << "; Debian package qt6-translations-l10n)";
        translator = forms::installQtRussianTexts();
        ASSERT_NE(translator, nullptr) << "the catalogue is there but did not load";
    }

    // Russian words only; a menu entry's shortcut behind its tab stays as it is.
    static bool isRussian(const QString& shown)
    {
        const QString text = shown.section(QLatin1Char('\t'), 0, 0);
        static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        return text.contains(cyrillic) && !text.contains(latin);
    }

    std::unique_ptr<QTranslator> translator;   // removed from the application when destroyed
};

TEST_F(QtRussianTexts, OpenDialogLabelsAndButtons)
{
    createWindows();
    QStringList texts;
    throughTheAddButton([&](QFileDialog* dialog) {
        for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            auto* widget = dialog->findChild<QLabel*>(QLatin1String(label));
            texts << (widget ? widget->text() : QStringLiteral("<no %1>").arg(QLatin1String(label)));
        }
        for (const auto which : {QDialogButtonBox::Open, QDialogButtonBox::Cancel}) {
            QPushButton* button = dialogButton(dialog, which);
            texts << (button ? button->text() : QStringLiteral("<no button>"));
        }
        dialog->reject();
    });

    ASSERT_EQ(texts.size(), 5);
    for (const QString& text : texts)
        EXPECT_TRUE(isRussian(text)) << text.toStdString();
}

TEST_F(QtRussianTexts, EditBoxContextMenu)
{
    createWindows();
    QLineEdit edit;
    edit.setText(QStringLiteral("ftp.example.org"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    int entries = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        ++entries;
        EXPECT_TRUE(isRussian(action->text())) << action->text().toStdString();
    }
    EXPECT_GE(entries, 5);   // undo, redo, cut, copy, paste, delete, select all
}

} // namespace
