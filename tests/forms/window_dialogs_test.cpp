// The two buttons of the main window that open dialogs: each dialog comes up modally over the
// main window and leaves nothing open behind it, whether the button is clicked or pressed from
// the keyboard while it has the focus (Space, Enter or the keypad's Enter).
#include "forms/main_window_fixture.h"

#include "support/modal_helper.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

struct DialogButton {
    const char* name;
    std::function<QPushButton*(TForm1&)> button;
    std::function<QWidget*()> dialog;   // the program-wide instance
    std::function<void(QWidget*)> close;
};

void PrintTo(const DialogButton& c, std::ostream* os) { *os << c.name; }

struct Press {
    const char* name;
    std::function<void(QPushButton*)> press;
};

void PrintTo(const Press& p, std::ostream* os) { *os << p.name; }

Press byKey(const char* name, Qt::Key key)
{
    return Press{name, [key](QPushButton* button) {
                     button->setFocus();
                     QTest::keyClick(button, key);
                 }};
}

class MainWindowDialogs : public MainWindowFixture,
                          public testing::WithParamInterface<std::tuple<DialogButton, Press>> {};

TEST_P(MainWindowDialogs, ButtonOpensItsDialogModally)
{
    const DialogButton& c = std::get<0>(GetParam());
    const Press& p = std::get<1>(GetParam());
    createWindows();
    QWidget* expected = c.dialog();
    QWidget* shown = nullptr;
    bool modal = false;
    onNextModal([&](QWidget* dialog) {
        shown = dialog;
        modal = dialog->isModal();
        c.close(dialog);
    });

    p.press(c.button(*form1));

    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(expected->isVisible());
    EXPECT_EQ(visibleTopLevelCount(), 1);   // the main window alone
    EXPECT_FALSE(QFile::exists(settingsPath()));   // neither way out saves anything
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MainWindowDialogs,
    testing::Combine(testing::Values(
        DialogButton{"AboutButtonAndItsOkButton", [](TForm1& f) { return f.Button5; },
                     []() -> QWidget* { return AboutBox; },
                     [](QWidget* dialog) {
                         if (auto* about = qobject_cast<TAboutBox*>(dialog))
                             QTest::mouseClick(about->OKButton, Qt::LeftButton);
                         else
                             dialog->close();
                     }},
        DialogButton{"SettingsButtonAndTheCloseBox", [](TForm1& f) { return f.Button4; },
                     []() -> QWidget* { return Form2; },
                     [](QWidget* dialog) { dialog->close(); }}),
                     testing::Values(Press{"Click", [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
                                     byKey("Space", Qt::Key_Space), byKey("Return", Qt::Key_Return),
                                     byKey("KeypadEnter", Qt::Key_Enter))),
    [](const testing::TestParamInfo<std::tuple<DialogButton, Press>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace
