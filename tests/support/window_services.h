#pragma once
// Doubles of what the windows take from the program (ProgramServices), for window tests.
// Header only: the support library does not link the windows.
#include "forms/common/program_services.h"
#include "platform/secret/file_key_store.h"
#include "platform/secret/password_protector.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The start directory and the password key in the given folders, description copies in the
// system's temporary folder; no sound, no desktop (every address is refused), an open dialog
// that answers nothing, and an error box that fails the test (a real box would wait for a click
// that never comes). A test puts recorders in place of the services it watches.
inline ProgramServices testServices(const QString& startDir, const QString& keyDir)
{
    ProgramServices services;
    services.StartDir = startDir;
    services.tempDir = QDir::tempPath();
    services.passwords = std::make_shared<PasswordProtector>(std::make_unique<FileKeyStore>(keyDir));
    services.playMessageSound = [](unsigned) {};
    services.openUrl = [](const QUrl&) { return false; };
    services.chooseFiles = [](QWidget*) { return QStringList(); };
    services.showErrorBox = [](const QString&, const QString& text) {
        ADD_FAILURE() << "unexpected error box: " << text.toStdString();
    };
    return services;
}

// For windows whose tests watch none of the services: both folders in one temporary directory
// that lives as long as the test program.
inline const ProgramServices& quietServices()
{
    static const QTemporaryDir folder;
    static const ProgramServices services =
        testServices(folder.path(), folder.filePath(QStringLiteral("keys")));
    return services;
}
