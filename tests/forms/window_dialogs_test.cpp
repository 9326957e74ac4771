// The two buttons of the main window that open dialogs: each dialog comes up modally over the
// main window and leaves nothing open behind it.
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

class MainWindowDialogs : public MainWindowFixture, public testing::WithParamInterface<DialogButton> {};

TEST_P(MainWindowDialogs, ButtonOpensItsDialogModally)
{
    const DialogButton& c = GetParam();
    createWindows();
    QWidget* expected = c.dialog();
    QWidget* shown = nullptr;
    bool modal = false;
    onNextModal([&](QWidget* dialog) {
        shown = dialog;
        modal = dialog->isModal();
        c.close(dialog);
    });

    QTest::mouseClick(c.button(*form1), Qt::LeftButton);

    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(expected->isVisible());
    EXPECT_EQ(visibleTopLevelCount(), 1);   // the main window alone
    EXPECT_FALSE(QFile::exists(settingsPath()));   // neither way out saves anything
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MainWindowDialogs,
    testing::Values(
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
    [](const testing::TestParamInfo<DialogButton>& info) { return std::string(info.param.name); });

} // namespace
