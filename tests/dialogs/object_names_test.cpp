// The dialogs' object names: each window and each of its controls is found by its role name, and
// the name leads to the design-named member, so a renamed, missing or swapped name fails here.
#include "forms/about/about_box.h"
#include "forms/common/bevel_panel.h"
#include "forms/common/click_label.h"
#include "forms/danger/danger_dialog.h"
#include "forms/describe/description_editor.h"
#include "forms/settings/settings_dialog.h"
#include "support/window_services.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct NamedControl {
    const char* role;
    const char* member;
    QWidget* widget;
};

// One built dialog with the role each design-named member must carry.
struct NamedDialog {
    std::unique_ptr<QWidget> window;
    std::vector<NamedControl> controls;
};

struct DialogRow {
    const char* name;
    const char* windowRole;
    std::function<NamedDialog(const ProgramServices&)> build;
};

void PrintTo(const DialogRow& row, std::ostream* os) { *os << row.name; }

NamedDialog settingsDialog(const ProgramServices& services)
{
    auto form = std::make_unique<TForm2>(services);
    TForm2& f = *form;
    return {std::move(form),
            {{"serverLabel", "Label1", f.Label1},
             {"userNameLabel", "Label2", f.Label2},
             {"passwordLabel", "Label3", f.Label3},
             {"folderLabel", "Label4", f.Label4},
             {"guestCheckBox", "CheckBox1", f.CheckBox1},
             {"userNameEdit", "Edit1", f.Edit1},
             {"passwordEdit", "Edit2", f.Edit2},
             {"serverEdit", "Edit3", f.Edit3},
             {"okButton", "BitBtn1", f.BitBtn1},
             {"cancelButton", "BitBtn2", f.BitBtn2},
             {"folderEdit", "Edit4", f.Edit4},
             {"defaultsButton", "BitBtn3", f.BitBtn3},
             {"skipSentCheckBox", "CheckBox2", f.CheckBox2}}};
}

NamedDialog aboutBox(const ProgramServices& services)
{
    auto box = std::make_unique<TAboutBox>(services);
    TAboutBox& b = *box;
    return {std::move(box),
            {{"infoPanel", "Panel1", b.Panel1},
             {"programIcon", "ProgramIcon", b.ProgramIcon},
             {"productNameLabel", "ProductName", b.ProductName},
             {"versionLabel", "Version", b.Version},
             {"authorCaptionLabel", "Label1", b.Label1},
             {"authorLink", "Label2", b.Label2},
             {"okButton", "OKButton", b.OKButton}}};
}

NamedDialog descriptionEditor(const ProgramServices& services)
{
    auto form = std::make_unique<TForm4>(services);
    TForm4& f = *form;
    return {std::move(form),
            {{"fileCaptionLabel", "Label1", f.Label1},
             {"localPathLabel", "Label2", f.Label2},
             {"remoteNameLabel", "Label5", f.Label5},
             {"remoteNameEdit", "Edit2", f.Edit2},
             {"folderLabel", "Label3", f.Label3},
             {"folderEdit", "Edit1", f.Edit1},
             {"descriptionLabel", "Label4", f.Label4},
             {"descriptionMemo", "Memo1", f.Memo1},
             {"okButton", "BitBtn1", f.BitBtn1},
             {"cancelButton", "BitBtn2", f.BitBtn2}}};
}

NamedDialog dangerDialog(const ProgramServices& services)
{
    auto form = std::make_unique<TDanger>(services);
    TDanger& f = *form;
    return {std::move(form),
            {{"warningLabel", "Label1", f.Label1},
             {"undescribedList", "ListBox1", f.ListBox1},
             {"deletionLabel", "Label2", f.Label2},
             {"questionLabel", "Label3", f.Label3},
             {"continueButton", "BitBtn1", f.BitBtn1},
             {"cancelButton", "BitBtn2", f.BitBtn2}}};
}

// The controls a dialog places itself: its own child widgets and those of its panels. Qt's
// inner parts of a list or an edit box are children of that control, not of the dialog.
QList<QWidget*> placedControls(QWidget& window)
{
    QList<QWidget*> controls;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        controls << child;
        if (qobject_cast<TBevelPanel*>(child))
            controls << placedControls(*child);
    }
    return controls;
}

class DialogObjectNames : public testing::TestWithParam<DialogRow> {};

TEST_P(DialogObjectNames, EachRoleNameLeadsToItsDesignNamedMember)
{
    const NamedDialog dialog = GetParam().build(quietServices());
    QWidget& window = *dialog.window;
    EXPECT_EQ(window.objectName().toStdString(), GetParam().windowRole);

    QSet<QWidget*> named;
    for (const NamedControl& control : dialog.controls) {
        SCOPED_TRACE(std::string(control.member) + " as " + control.role);
        const QString role = QString::fromLatin1(control.role);
        ASSERT_NE(control.widget, nullptr);
        EXPECT_EQ(control.widget->objectName().toStdString(), control.role);
        EXPECT_EQ(window.findChild<QWidget*>(role), control.widget);
        // A role names one control only: a copied name would find whichever came first.
        EXPECT_EQ(window.findChildren<QWidget*>(role).size(), 1);
        named << control.widget;
    }

    // A control added to the dialog without a role, or left out of this table, shows here.
    for (QWidget* control : placedControls(window))
        EXPECT_TRUE(named.contains(control))
            << control->metaObject()->className() << " \"" << control->objectName().toStdString()
            << "\" has no role in the table";
    EXPECT_EQ(static_cast<std::size_t>(named.size()), dialog.controls.size());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogObjectNames,
    testing::Values(DialogRow{"SettingsDialog", "settingsDialog", settingsDialog},
                    DialogRow{"AboutBox", "aboutBox", aboutBox},
                    DialogRow{"DescriptionEditor", "descriptionEditor", descriptionEditor},
                    DialogRow{"DangerDialog", "dangerDialog", dangerDialog}),
    [](const testing::TestParamInfo<DialogRow>& info) { return std::string(info.param.name); });

} // namespace
