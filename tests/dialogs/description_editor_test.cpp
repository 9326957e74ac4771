// The description editor: its two outcomes by every way in, and the description's line breaks.
#include "forms/describe/description_editor.h"
#include "support/modal_helper.h"
#include "support/window_services.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Types and clicks in the description editor while it runs modally, then reads its fields after it
// has closed. runEditor() arranges the action before exec() blocks, and the action itself has to
// close the form or exec() does not return. A table covers the ways to accept or cancel, and the
// memo tests follow text through typing, setMemoText() and memoText() to pin down its line breaks.
// The remaining tests check the tab order and the path label's width.
int runEditor(TForm4& form, const std::function<void(TForm4&)>& act)
{
    onNextModal([&](QWidget*) { act(form); });
    return form.exec();
}

// A focus request takes effect only once the window is active, so the helper waits for it before
// keys are sent.
void focusAndWait(QWidget* widget)
{
    widget->setFocus();
    EXPECT_TRUE(waitUntil([widget] { return widget->hasFocus(); }));
}

struct WayOut {
    const char* name;
    std::function<void(TForm4&)> act;
    int expected;
};

// Lets GoogleTest print the case name rather than the bytes of the struct.
void PrintTo(const WayOut& way, std::ostream* os) { *os << way.name; }

class DescriptionEditorWayOut : public testing::TestWithParam<WayOut> {};

TEST_P(DescriptionEditorWayOut, EndsWithItsOutcomeAndKeepsTheTypedFields)
{
    TForm4 form(quietServices());
    form.Edit2->setText(QStringLiteral("remote.bin"));
    const int result = runEditor(form, [](TForm4& f) {
        // Typed before leaving, so the check after exec() shows that cancelling does not clear the
        // field either.
        QTest::keyClicks(f.Edit1, QStringLiteral("x"));
        GetParam().act(f);
    });
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_FALSE(form.isVisible());
    // The caller decides what to keep; the dialog itself leaves its fields as they were left.
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("x"));
    EXPECT_EQ(visibleTopLevelCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DescriptionEditorWays, DescriptionEditorWayOut,
    testing::Values(
        WayOut{"OkButton", [](TForm4& f) { QTest::mouseClick(f.BitBtn1, Qt::LeftButton); }, mrOk},
        WayOut{"EnterInFolder",
               [](TForm4& f) {
                   focusAndWait(f.Edit1);
                   QTest::keyClick(f.Edit1, Qt::Key_Return);
               },
               mrOk},
        WayOut{"EnterInRemoteName",
               [](TForm4& f) {
                   focusAndWait(f.Edit2);
                   QTest::keyClick(f.Edit2, Qt::Key_Return);
               },
               mrOk},
        WayOut{"CancelButton", [](TForm4& f) { QTest::mouseClick(f.BitBtn2, Qt::LeftButton); },
               mrCancel},
        WayOut{"Escape",
               [](TForm4& f) {
                   // Escape is sent from the memo, the control that handles the most keys itself.
                   focusAndWait(f.Memo1);
                   QTest::keyClick(f.Memo1, Qt::Key_Escape);
               },
               mrCancel},
        WayOut{"CloseBox", [](TForm4& f) { f.close(); }, mrCancel}),
    [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// Types the lines into the memo with Enter between them, as a user does.
QString typedMemoText(const QStringList& keys)
{
    TForm4 form(quietServices());
    runEditor(form, [&](TForm4& f) {
        focusAndWait(f.Memo1);
        for (const QString& key : keys) {
            // The marker "<Enter>" stands for a key press; other entries are typed character by
            // character.
            if (key == QLatin1String("<Enter>"))
                QTest::keyClick(f.Memo1, Qt::Key_Return);
            else
                QTest::keyClicks(f.Memo1, key);
        }
        // Checked before the OK click, since that click closes the form and would hide an early
        // close.
        EXPECT_TRUE(f.isVisible()) << "Enter in the memo does not close the dialog";
        QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    });
    // The form is closed but still alive, so its text can be read after exec().
    return form.memoText();
}

TEST(DescriptionEditorMemo, TypedLinesAreJoinedWithCrLf)
{
    EXPECT_EQ(typedMemoText({"first", "<Enter>", "second", "<Enter>", "third"}),
              QStringLiteral("first\r\nsecond\r\nthird"));
    // The last Enter opens an empty fourth-key line, which must come back as a trailing CR LF and
    // not be trimmed.
    EXPECT_EQ(typedMemoText({"one", "<Enter>", "two", "<Enter>"}),
              QStringLiteral("one\r\ntwo\r\n"))
        << "a line break typed at the end stays";
}

TEST(DescriptionEditorMemo, TextWithCrLfShowsAsLinesAndComesBackUnchanged)
{
    TForm4 form(quietServices());
    const QString text = QStringLiteral("Утилита\r\nдля\u00a0загрузки\r\n\r\nконец\r\n");
    form.setMemoText(text);
    // Four CR LF pairs split the text into five blocks; the third and the fifth are empty.
    EXPECT_EQ(form.Memo1->document()->blockCount(), 5);
    EXPECT_EQ(form.Memo1->document()->findBlockByNumber(1).text(),
              QStringLiteral("для\u00a0загрузки"));
    // Also guards the non-breaking space: QTextDocument::toPlainText() turns it into an ordinary
    // space, so the text would not match.
    EXPECT_EQ(form.memoText(), text);
}

TEST(DescriptionEditorMemo, WrappingIsNotPartOfTheText)
{
    TForm4 form(quietServices());
    // Sixty words with single spaces between them and no line break, so extra lines can come only
    // from wrapping.
    const QString longLine = QStringLiteral("слово ").repeated(60).trimmed();
    form.setMemoText(longLine);
    form.show();
    // The plain text layout measures its height in lines, so more than 1 means the wrapping has
    // taken place.
    EXPECT_TRUE(waitUntil([&] { return form.Memo1->document()->documentLayout()->documentSize().height() > 1; }));
    EXPECT_GT(form.Memo1->document()->firstBlock().layout()->lineCount(), 1)
        << "the line is long enough to wrap";
    EXPECT_EQ(form.memoText(), longLine);
    form.close();
}

TEST(DescriptionEditor, FirstOpeningStartsInTheFolderBoxAndTabFollowsTheLayout)
{
    TForm4 form(quietServices());
    QList<QWidget*> visited;
    runEditor(form, [&](TForm4& f) {
        EXPECT_TRUE(waitUntil([&] { return f.Edit1->hasFocus(); }));
        // Each round notes the focused widget and then presses Tab. Five rounds plus the reading
        // after the loop give six entries, the last of which proves that the order wraps round to
        // Edit1.
        for (int i = 0; i < 5; ++i) {
            visited << QApplication::focusWidget();
            // Memo1 is in the chain, so Tab there has to move on rather than insert a tab
            // character.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        visited << QApplication::focusWidget();
        f.close();
    });
    const QList<QWidget*> expected{form.Edit1,   form.Memo1, form.BitBtn1,
                                   form.BitBtn2, form.Edit2, form.Edit1};
    EXPECT_EQ(visited, expected);
}

TEST(DescriptionEditor, PathLabelShowsAPathSetAfterCreationInFull)
{
    TForm4 form(quietServices());
    const QString path = QStringLiteral("/home/user/Загрузки/program-setup.exe");
    form.Label2->setText(path);
    EXPECT_GE(form.Label2->width(), form.Label2->fontMetrics().horizontalAdvance(path));
    // QRect::right() is left + width - 1, so a label touching the window's edge ends at width() -
    // 1.
    EXPECT_EQ(form.Label2->geometry().right(), form.width() - 1)
        << "a longer path is cut off at the window's right edge";
}

} // namespace
