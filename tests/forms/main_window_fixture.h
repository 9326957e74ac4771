#pragma once
// A fresh set of the program's five windows for each test, created in the program's order in a
// temporary start-up directory, with the password key in a temporary folder, the sounds and
// error boxes recorded instead of played and shown, and the open dialog replaced.
#include "forms/about/about_box.h"
#include "forms/danger/danger_dialog.h"
#include "forms/describe/description_editor.h"
#include "forms/main/main_window.h"
#include "forms/main/string_grid.h"
#include "forms/settings/settings_dialog.h"
#include "platform/secret/password_protector.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the windows; a test that needs a settings file first writes it, then calls this.
    void createWindows(bool show = true);

    // A file in the files folder with `size` bytes of a repeatable pattern, or the given bytes.
    QString makeFile(const QString& name, qint64 size);
    QString makeFileWith(const QString& name, const QByteArray& bytes);

    // Adds files through the add button, its open dialog answering with these paths.
    void addThroughDialog(const QStringList& paths);
    // Clicks a grid row (design numbering: 1 is the first item) with the mouse.
    void clickGridRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The grid's cell texts, one "path|size" entry per table row.
    QStringList gridRows() const;
    QStringList logLines() const;
    QString settingsPath() const;
    QString logPath() const;

    QTemporaryDir startDir;
    QTemporaryDir filesDir;
    QTemporaryDir keyDir;
    QString previousCurrentDir;
    std::unique_ptr<PasswordProtector> protector;

    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TAboutBox> aboutBox;
    std::unique_ptr<TForm4> form4;
    std::unique_ptr<TDanger> danger;

    int beeps = 0;
    QStringList errorBoxes;
    QStringList openDialogAnswer;
    int openDialogShown = 0;
};
