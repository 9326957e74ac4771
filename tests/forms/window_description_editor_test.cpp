// The description editor opened by a double-click on the queue grid: what it shows, what OK
// stores, what every way of cancelling leaves, and when it does not open at all.
#include "forms/main_window_fixture.h"
#include "support/scripted_ftp_server.h"

#include "support/modal_helper.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>

namespace {

// Closes any modal window that appears while it lives and remembers that one did: a test that
// expects nothing to open must not hang in a dialog's exec() when something does.
class ModalWatch {
public:
    ModalWatch()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible()) {
                opened = true;
                modal->close();
            }
        });
        timer_.start();
    }

    bool opened = false;

private:
    QTimer timer_;
};

void focusAndWait(QWidget* widget)
{
    widget->activateWindow();
    widget->setFocus();
    EXPECT_TRUE(waitUntil([widget] { return widget->hasFocus(); }));
}

void replaceText(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Types the lines into the memo with Enter between them, as a user does.
void typeLines(QPlainTextEdit* memo, const QStringList& lines)
{
    memo->selectAll();
    QTest::keyClick(memo, Qt::Key_Backspace);
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, lines[i]);
    }
}

class GridDescriptionEditor : public MainWindowFixture {
protected:
    void queueTwo()
    {
        first = makeFile(QStringLiteral("first.bin"), 10);
        second = makeFile(QStringLiteral("second.bin"), 20);
        addThroughDialog({first, second});
        ASSERT_EQ(form1->Queue.count(), 2);
    }

    void doubleClickGridRow(int row)
    {
        TStringGrid* grid = form1->SG;
        const QRect cell = grid->visualRect(grid->model()->index(row - 1, 0));
        ASSERT_TRUE(cell.isValid());
        // A real double-click: press and release, then the double-click in place of the second
        // press, then its release. QTest's double-click alone sends only the middle event.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    // Double-clicks the row and runs `act` on the editor once it is up; returns whether the
    // editor was the modal window that came.
    bool editRow(int row, const std::function<void(TForm4&)>& act)
    {
        bool editorCame = false;
        bool actionRan = false;
        onNextModal([&](QWidget* modal) {
            actionRan = true;
            editorCame = modal == form4;
            if (!editorCame) {
                modal->close();
                return;
            }
            act(*form4);
            if (form4->isVisible()) {
                ADD_FAILURE() << "the editor is still open";
                form4->close();
            }
        });
        doubleClickGridRow(row);
        if (!actionRan)   // let the helper's own deadline report it inside this test
            waitUntil([&] { return actionRan; }, modal_helper::kDeadline + std::chrono::seconds(1));
        return editorCame;
    }

    QString itemValues(int i) const
    {
        const QueueItem& item = form1->Queue.item(i);
        return QStringList{item.localPath, item.sent ? QStringLiteral("sent") : QStringLiteral("-"),
                           item.folder, item.remoteName, item.description}
            .join(QLatin1Char('|'));
    }

    QString first;
    QString second;
};

TEST_F(GridDescriptionEditor, OpensWithTheValuesOfTheDoubleClickedItem)
{
    createWindows();
    queueTwo();
    form1->Queue.replaceTexts(1, second, QStringLiteral("Игры"), QStringLiteral("game.zip"),
                              QStringLiteral("строка 1\r\nстрока 2"));
    QString path, folder, remoteName, description;

    const bool opened = editRow(2, [&](TForm4& editor) {
        path = editor.Label2->text();
        folder = editor.Edit1->text();
        remoteName = editor.Edit2->text();
        description = editor.Memo1->toPlainText();
        QTest::mouseClick(editor.BitBtn2, Qt::LeftButton);
    });

    ASSERT_TRUE(opened);
    EXPECT_EQ(path, second);
    EXPECT_EQ(folder, QStringLiteral("Игры"));
    EXPECT_EQ(remoteName, QStringLiteral("game.zip"));
    EXPECT_EQ(description, QStringLiteral("строка 1\nстрока 2"));
    EXPECT_EQ(form1->Queue.selectedIndex(), 1);
}

TEST_F(GridDescriptionEditor, OkStoresTheFieldsAndTheDescriptionComesBackOnItsLines)
{
    createWindows();
    queueTwo();
    form1->Queue.setSent(0, true);
    const QStringList gridBefore = gridRows();

    const bool opened = editRow(1, [](TForm4& editor) {
        replaceText(editor.Edit1, QStringLiteral("Games/Strategy"));
        replaceText(editor.Edit2, QString());
        typeLines(editor.Memo1, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        QTest::mouseClick(editor.BitBtn1, Qt::LeftButton);
    });

    ASSERT_TRUE(opened);
    const QueueItem& item = form1->Queue.item(0);
    EXPECT_EQ(item.localPath, first);
    EXPECT_TRUE(item.sent);
    EXPECT_EQ(item.folder, QStringLiteral("Games/Strategy"));
    EXPECT_EQ(item.remoteName, QString());
    EXPECT_EQ(item.description, QStringLiteral("one\r\ntwo\r\nthree"));
    EXPECT_EQ(gridRows(), gridBefore);

    int lines = 0;
    QString shown;
    ASSERT_TRUE(editRow(1, [&](TForm4& editor) {
        lines = editor.Memo1->document()->blockCount();
        shown = editor.Memo1->toPlainText();
        QTest::mouseClick(editor.BitBtn2, Qt::LeftButton);
    }));
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(shown, QStringLiteral("one\ntwo\nthree"));
}

struct CancelWay {
    const char* name;
    std::function<void(TForm4&)> leave;
};

void PrintTo(const CancelWay& c, std::ostream* os) { *os << c.name; }

class GridDescriptionEditorCancel : public GridDescriptionEditor,
                                    public testing::WithParamInterface<CancelWay> {};

TEST_P(GridDescriptionEditorCancel, LeavesTheItemExactlyAsItWas)
{
    createWindows();
    queueTwo();
    form1->Queue.setSent(1, true);
    const QString before = itemValues(1);
    const QString other = itemValues(0);
    const auto leave = GetParam().leave;

    const bool opened = editRow(2, [&leave](TForm4& editor) {
        replaceText(editor.Edit1, QStringLiteral("changed folder"));
        replaceText(editor.Edit2, QStringLiteral("changed.name"));
        typeLines(editor.Memo1, {QStringLiteral("changed")});
        leave(editor);
    });

    ASSERT_TRUE(opened);
    EXPECT_EQ(itemValues(1), before);
    EXPECT_EQ(itemValues(0), other);
    EXPECT_EQ(form1->Queue.count(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GridDescriptionEditorCancel,
    testing::Values(
        CancelWay{"CancelButton",
                  [](TForm4& editor) { QTest::mouseClick(editor.BitBtn2, Qt::LeftButton); }},
        CancelWay{"Escape",
                  [](TForm4& editor) {
                      focusAndWait(editor.Memo1);
                      QTest::keyClick(editor.Memo1, Qt::Key_Escape);
                  }},
        CancelWay{"CloseBox", [](TForm4& editor) { editor.close(); }}),
    [](const testing::TestParamInfo<CancelWay>& info) { return std::string(info.param.name); });

struct ClosedCase {
    const char* name;
    bool withItems;
    bool settingsButtonEnabled;   // false: a send run has begun, which disables it
    int selectedAfter;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class GridDescriptionEditorClosed : public GridDescriptionEditor,
                                    public testing::WithParamInterface<ClosedCase> {};

TEST_P(GridDescriptionEditorClosed, DoubleClickOpensNothing)
{
    const ClosedCase& c = GetParam();
    createWindows();
    if (c.withItems)
        queueTwo();
    // A server that never greets holds the run in its first connection attempt.
    ScriptedFtpServer silent;
    silent.setGreeting(ScriptedFtpServer::Answer::stall());
    if (!c.settingsButtonEnabled) {
        // A send run under way: controls locked, the warning answered with "continue".
        form2->Edit3->setText(silent.host());
        onNextModal([](QWidget* warning) { QTest::mouseClick(static_cast<TDanger*>(warning)->BitBtn1, Qt::LeftButton); });
        QTest::mouseClick(form1->Button1, Qt::LeftButton);
        ASSERT_TRUE(form1->RunActive());
        ASSERT_FALSE(form1->Button4->isEnabled());
    }
    ModalWatch watch;
    // Connected after the window's own handler: it fires once that handler has returned, and
    // an editor the handler opened would have been open (and closed by the watch) by then.
    QSignalSpy handled(form1->SG, &TStringGrid::DblClick);

    doubleClickGridRow(1);

    ASSERT_TRUE(waitUntil([&handled] { return handled.count() == 1; }));
    // Nothing opened while the double-click was handled, nor while events are pumped after.
    EXPECT_FALSE(waitUntil([&watch] { return watch.opened; }, std::chrono::milliseconds(300)));
    EXPECT_FALSE(form4->isVisible());
    // The double-click selects the row's item even when the editor stays shut.
    EXPECT_EQ(form1->Queue.selectedIndex(), c.selectedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, GridDescriptionEditorClosed,
    testing::Values(ClosedCase{"EmptyQueue", false, true, -1},
                    ClosedCase{"SettingsButtonDisabledAsDuringARun", true, false, 0}),
    [](const testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

} // namespace
