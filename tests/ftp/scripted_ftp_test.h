#pragma once
// Fixture of the wire-dialogue tests: a fresh scripted server, a client pointed at it with the
// guest account and short deadlines (a hanging test fails in seconds, not minutes), a recorder
// of its callbacks and a temporary folder for local files.
#include "ftp_client_fixture.h"
#include "support/scripted_ftp_server.h"

using Answer = ScriptedFtpServer::Answer;

class ScriptedFtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pointAsGuest(ftp, calls, server.host(), std::chrono::seconds(10));
    }

    QString localFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        writeWholeFile(path, bytes);
        return path;
    }

    // Connects and forgets what the log-in reported, for tests about later steps.
    void connectQuietly()
    {
        ftp.Connect();
        calls.clear();
    }

    // The commands after the log-in of a default connection.
    QStringList commandsAfterLogIn() const { return server.maskedCommands().mid(4); }

    ScriptedFtpServer server;
    TIdFTP ftp;
    FtpCallRecorder calls;
    QTemporaryDir dir;
};
