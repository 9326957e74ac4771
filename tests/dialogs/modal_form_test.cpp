// The dialog behaviour every window relies on: results set before handlers, Enter and Escape
// routed to buttons, the close box apart from Cancel, reuse and placement between showings.
#include "forms/common/modal_form.h"
#include "platform/errors/exception.h"
#include "support/modal_helper.h"
#include "support/window_services.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A dialog with one of each kind of control the real dialogs use.
class ProbeForm : public TModalForm {
public:
    // Services default to the quiet ones; a test that watches the error box passes its own.
    explicit ProbeForm(const ProgramServices& services = quietServices()) : TModalForm(services)
    {
        setClientSize(300, 200);
        setTitleBarButtons(true);
        // The form is the parent of each control and deletes it, so the raw pointers below own
        // nothing.
        Edit = new QLineEdit(this);
        Edit->setGeometry(8, 8, 200, 21);
        Memo = new QPlainTextEdit(this);
        Memo->setGeometry(8, 40, 200, 60);
        Ok = new QPushButton(QStringLiteral("OK"), this);
        Ok->setGeometry(8, 160, 80, 25);
        Cancel = new QPushButton(QStringLiteral("Cancel"), this);
        Cancel->setGeometry(96, 160, 80, 25);
        Other = new QPushButton(QStringLiteral("Other"), this);
        Other->setGeometry(184, 160, 80, 25);
        // Sets where Enter and Escape lead. This is apart from bindButton(), which gives a button
        // its result and handler, so a test can take one role away and leave the button working.
        setDefaultButton(Ok);
        setCancelButton(Cancel);
        bindButton(Ok, mrOk, [this] { record("ok"); });
        bindButton(Cancel, mrCancel, [this] { record("cancel"); });
        // Bound to mrYes, unlike OK and Cancel, so a result shows which button was really pressed.
        bindButton(Other, mrYes, [this] { record("other"); });
    }

    // Shared body of the three handlers. It notes the call and the modal result at that moment,
    // and only then throws if this handler is the one chosen to fail, so a failing call is
    // recorded too.
    void record(const char* what)
    {
        Calls << QString::fromLatin1(what);
        ResultsSeen << modalResult();
        if (FailIn == QLatin1String(what))
            throw Exception(QStringLiteral("handler failed"));
    }

    QLineEdit* Edit;
    QPlainTextEdit* Memo;
    QPushButton* Ok;
    QPushButton* Cancel;
    QPushButton* Other;
    QStringList Calls;
    // Results as seen from inside the handlers, in step with Calls.
    QList<int> ResultsSeen;
    // Name of the handler that should throw: "ok", "cancel" or "other".
    QString FailIn;
    int Shows = 0;

protected:
    // Counts showings, so reuse of one form can be checked.
    void FormShow() override { ++Shows; }
};

// Opens the dialog, runs `act` on it once it is up and returns exec()'s result.
int runModal(ProbeForm& form, const std::function<void(ProbeForm&)>& act)
{
    // Registered before exec() blocks. The action has to close the form, or exec() does not
    // return.
    onNextModal([&](QWidget* shown) {
        // Makes sure the action works on this form and not on some other modal window, such as an
        // error box.
        EXPECT_EQ(shown, &form);
        act(form);
    });
    return form.exec();
}

// Keys sent before the focus has arrived would test a different route, so the helper waits for it.
void focusAndWait(QWidget* widget)
{
    widget->setFocus();
    EXPECT_TRUE(waitUntil([widget] { return widget->hasFocus(); }));
}

// One way to leave the form, with the result and the handler calls it must produce. An empty call
// list means that no handler may run.
struct KeyRoute {
    const char* name;
    std::function<void(ProbeForm&)> act;
    int expectedResult;
    QStringList expectedCalls;
};

// Gives failure messages the route's name instead of raw bytes.
void PrintTo(const KeyRoute& route, std::ostream* os) { *os << route.name; }

class ModalFormKeys : public testing::TestWithParam<KeyRoute> {};

TEST_P(ModalFormKeys, ClosesWithTheResultOfTheButtonItPresses)
{
    ProbeForm form;
    const KeyRoute& route = GetParam();
    EXPECT_EQ(runModal(form, route.act), route.expectedResult);
    // The result alone cannot tell the close box from Cancel, as both give mrCancel; the recorded
    // calls can.
    EXPECT_EQ(form.Calls, route.expectedCalls);
    EXPECT_FALSE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    ModalFormKeyRoutes, ModalFormKeys,
    testing::Values(
        KeyRoute{"EnterInEditPressesDefault",
                 [](ProbeForm& f) {
                     focusAndWait(f.Edit);
                     QTest::keyClick(f.Edit, Qt::Key_Return);
                 },
                 mrOk, {"ok"}},
        KeyRoute{"KeypadEnterInEditPressesDefault",
                 [](ProbeForm& f) {
                     focusAndWait(f.Edit);
                     // The keypad sends Key_Enter, a different key code from Key_Return, so it
                     // needs its own case.
                     QTest::keyClick(f.Edit, Qt::Key_Enter, Qt::KeypadModifier);
                 },
                 mrOk, {"ok"}},
        KeyRoute{"EnterOnFocusedButtonPressesThatButton",
                 [](ProbeForm& f) {
                     // OK is the default button, yet the focused button must win: mrYes and
                     // "other", not mrOk and "ok".
                     focusAndWait(f.Other);
                     QTest::keyClick(f.Other, Qt::Key_Return);
                 },
                 mrYes, {"other"}},
        KeyRoute{"EscapeRunsTheCancelButtonsHandler",
                 [](ProbeForm& f) {
                     // Escape has to go through the Cancel button, handler included, unlike the
                     // close box case below.
                     focusAndWait(f.Edit);
                     QTest::keyClick(f.Edit, Qt::Key_Escape);
                 },
                 mrCancel, {"cancel"}},
        KeyRoute{"CloseBoxCancelsWithoutTheCancelHandler",
                 [](ProbeForm& f) { f.close(); },
                 mrCancel, {}},
        KeyRoute{"ClickSetsResultBeforeHandler",
                 [](ProbeForm& f) { QTest::mouseClick(f.Other, Qt::LeftButton); },
                 mrYes, {"other"}}),
    [](const testing::TestParamInfo<KeyRoute>& info) { return std::string(info.param.name); });

TEST(ModalForm, HandlerSeesItsButtonsResultAlready)
{
    ProbeForm form;
    runModal(form, [](ProbeForm& f) { QTest::mouseClick(f.Cancel, Qt::LeftButton); });
    // Stops the test if the handler did not run, since the next line reads the first entry.
    ASSERT_EQ(form.ResultsSeen.size(), 1);
    EXPECT_EQ(form.ResultsSeen[0], mrCancel);
}

TEST(ModalForm, FailingHandlerIsShownAndTheDialogStillClosesWithItsResult)
{
    QStringList shown;
    ProgramServices services = quietServices();
    // Replaces the error box with a recorder, so nothing modal opens and the text can be compared.
    services.showErrorBox = [&](const QString&, const QString& text) { shown << text; };
    ProbeForm form(services);
    form.FailIn = QStringLiteral("ok");
    EXPECT_EQ(runModal(form, [](ProbeForm& f) { QTest::mouseClick(f.Ok, Qt::LeftButton); }), mrOk);
    // The handler throws "handler failed" and the box receives "handler failed.", with a full stop
    // added on the way.
    EXPECT_EQ(shown, QStringList{QStringLiteral("handler failed.")});
}

TEST(ModalForm, EnterInMultiLineEditStartsANewLineAndKeepsTheDialogOpen)
{
    ProbeForm form;
    int result = runModal(form, [](ProbeForm& f) {
        focusAndWait(f.Memo);
        QTest::keyClicks(f.Memo, QStringLiteral("a"));
        QTest::keyClick(f.Memo, Qt::Key_Return);
        QTest::keyClicks(f.Memo, QStringLiteral("b"));
        // Both checks run before close(): the form is still open and Enter has not reached the
        // default button's handler.
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.Calls.isEmpty());
        f.close();
    });
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(form.Memo->toPlainText(), QStringLiteral("a\nb"));
}

TEST(ModalForm, EscapeWithoutCancelButtonDoesNothing)
{
    // The base constructor has already made Cancel the Escape button; this one runs afterwards and
    // takes that role away. The button itself stays.
    struct NoCancel : ProbeForm {
        NoCancel() { setCancelButton(nullptr); }
    } form;
    bool stayedOpen = false;
    int result = runModal(form, [&](ProbeForm& f) {
        focusAndWait(f.Edit);
        QTest::keyClick(f.Edit, Qt::Key_Escape);
        // Lets queued events run, so a close that was only posted would show in the next line.
        QCoreApplication::processEvents();
        stayedOpen = f.isVisible();
        // Leaves through OK, so a form that Escape had closed with mrCancel would also fail on the
        // result.
        QTest::mouseClick(f.Ok, Qt::LeftButton);
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, mrOk);
}

TEST(ModalForm, ReusedAcrossShowingsCentredFirstThenWhereItWasLeft)
{
    ProbeForm form;
    QPoint firstPosition;
    runModal(form, [&](ProbeForm& f) {
        firstPosition = f.pos();
        // Moves the form while it is open; the second showing must start from this spot.
        f.move(f.pos() + QPoint(37, 21));
        f.close();
    });
    const QRect desktop = form.screen()->availableGeometry();
    // One pixel of tolerance covers integer rounding. On a 1024 pixel wide area starting at 0,
    // center() is 511, while a 300 pixel wide form placed at 362 has its middle at 362 + 150 =
    // 512.
    EXPECT_LE(std::abs(firstPosition.x() + form.width() / 2 - desktop.center().x()), 1);
    EXPECT_LE(std::abs(firstPosition.y() + form.height() / 2 - desktop.center().y()), 1);

    QPoint secondPosition;
    // Set between the showings, to prove that opening the form again does not reset its fields.
    form.Edit->setText(QStringLiteral("kept"));
    runModal(form, [&](ProbeForm& f) {
        secondPosition = f.pos();
        EXPECT_EQ(f.Edit->text(), QStringLiteral("kept"));
        f.close();
    });
    // An exact match: the second showing neither centres the form again nor shifts it.
    EXPECT_EQ(secondPosition, firstPosition + QPoint(37, 21));
    EXPECT_EQ(form.Shows, 2);
}

TEST(ModalForm, FixedSizeAndTitleBarWithoutMaximise)
{
    ProbeForm form;
    // Equal minimum and maximum sizes are what keep the user from resizing the form; both match
    // the client size set in the constructor.
    EXPECT_EQ(form.minimumSize(), QSize(300, 200));
    EXPECT_EQ(form.maximumSize(), QSize(300, 200));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

} // namespace
