#pragma once
// A fresh set of the program's five windows for each test, built as the program builds them but
// with test services: a temporary start-up directory, the password key in a temporary folder,
// the sounds and error boxes recorded instead of played and shown, and the open dialog replaced.
// Runs go through the program's own transports unless a test hands the windows another choice.
#include "app/transport_choice.h"
#include "forms/main/program_windows.h"
#include "forms/main/string_grid.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the windows with `services` and `transportFor`; a test that needs a settings file
    // (or other services, or a fake transport) first sets them, then calls this.
    void createWindows(bool show = true);

    // The FTP transport's deadlines: short ones make a fault in a run's dialogue fail the test
    // quickly instead of hanging.
    void setFtpDeadlines(std::chrono::milliseconds read, std::chrono::milliseconds acceptAndWrite);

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
    ProgramServices services;
    // Made before the windows and gone after them: a run still going is stopped and waited for
    // as the windows go.
    ProgramTransports transports;
    TransportFor transportFor = transports.choice();

    std::unique_ptr<ProgramWindows> windows;
    TForm1* form1 = nullptr;
    TForm2* form2 = nullptr;
    TAboutBox* aboutBox = nullptr;
    TForm4* form4 = nullptr;
    TDanger* danger = nullptr;

    int beeps = 0;
    QStringList errorBoxes;
    QStringList openDialogAnswer;
    int openDialogShown = 0;
};
