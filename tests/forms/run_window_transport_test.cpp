// The transport a window run goes through: the window asks the transport choice it was handed for
// the server text as typed, at each run, and drives what it gives; the program's own choice picks
// SFTP for "sftp://" and FTP for every other text. A transport that keeps the files in memory
// stands in for a server here; what the run does with a real one is tested in tests/run.
#include "forms/main_window_fixture.h"

#include "core/log/status_log.h"
#include "forms/danger/danger_dialog.h"
#include "forms/main/progress_display.h"
#include "forms/settings/settings_dialog.h"
#include "support/modal_helper.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace {

constexpr std::chrono::milliseconds kRunDeadline{60000};

// Keeps what it is sent in memory. Called on the run's thread; the test reads it once the run
// has ended (its thread is joined by then).
class MemoryTransport : public UploadTransport {
public:
    // When set, the log-in fails with this message.
    std::optional<QString> refuseLogIn;

    QList<ServerLogin> logIns;
    QStringList folders;
    QMap<QString, QByteArray> files;   // remote name -> bytes

    void setObserver(TransportObserver* observer) override { observer_ = observer; }
    void connectAndLogIn(const ServerLogin& login) override
    {
        logIns << login;
        if (refuseLogIn)
            throw TransportError(*refuseLogIn);
        connected_ = true;
    }
    bool connected() override { return connected_; }
    void changeFolder(const QString& folder) override { folders << folder; }
    qint64 remoteSize(const QString& remoteName) override
    {
        return files.contains(remoteName) ? files.value(remoteName).size() : -1;
    }
    void store(const QString& localPath, const QString& remoteName, qint64, const std::optional<LocalFileStamp>&) override
    {
        QFile file(localPath);
        if (!file.open(QIODevice::ReadOnly))
            throw EFOpenError(localPath, file.errorString());
        const QByteArray bytes = file.readAll();
        observer_->transferBegun(bytes.size());
        observer_->transferProgress(bytes.size() / 2);
        observer_->transferProgress(bytes.size());
        files.insert(remoteName, bytes);
        lastPosition_ = bytes.size();
    }
    qint64 lastPosition() const override { return lastPosition_; }
    qint64 lastPositionSent() const override { return lastPosition_; }
    bool lastStoreCutShort() const override { return false; }
    bool lastResumeRefused() const override { return false; }
    QString lastStoredName() const override { return {}; }
    bool computeChecksums(bool) override { return false; }
    std::optional<FileChecksum> lastChecksum() const override { return std::nullopt; }
    RemoteChecksum remoteChecksum(const QString&, qint64) override { return {}; }
    bool inPassiveMode() const override { return false; }
    void disconnect() override { connected_ = false; }
    void requestStop() override {}
    void forgetStop() override {}

private:
    TransportObserver* observer_ = nullptr;
    bool connected_ = false;
    qint64 lastPosition_ = 0;
};

class RunWindowTransport : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        transportFor = [this](const QString& server, int connection) -> UploadTransport& {
            connectionsAsked << connection;
            if (connection > 0)
                return further[connection - 1];
            asked << server;
            return memory;
        };
    }

    void pointAt(const QString& server)
    {
        form2->Edit3->setText(server);
        form2->Edit4->setText(QStringLiteral("incoming"));
        form2->CheckBox1->setChecked(false);
        form2->Edit1->setText(QStringLiteral("ivan"));
        form2->Edit2->setText(QStringLiteral("parol-1"));
    }

    // The send button, the warning about undescribed files answered with its continue button,
    // then the window back at rest.
    void send()
    {
        onNextModal([](QWidget* dialog) { QTest::mouseClick(static_cast<TDanger*>(dialog)->BitBtn1, Qt::LeftButton); });
        QTest::mouseClick(form1->Button1, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return !form1->RunActive(); }, kRunDeadline)) << "the run did not end";
    }

    MemoryTransport memory;
    MemoryTransport further[7];
    QStringList asked;
    QList<int> connectionsAsked;
};

TEST_F(RunWindowTransport, ARunGoesThroughTheTransportTheChoiceGivesForTheServerAsTyped)
{
    createWindows();
    pointAt(QStringLiteral("sftp://Files.Example.org:2222"));
    const QString small = makeFile(QStringLiteral("small.bin"), 50000);
    const QString empty = makeFile(QStringLiteral("empty.bin"), 0);
    addThroughDialog({small, empty});

    send();

    EXPECT_EQ(asked, QStringList{QStringLiteral("sftp://Files.Example.org:2222")});
    ASSERT_EQ(memory.logIns.size(), 1);
    EXPECT_EQ(memory.logIns[0].server, QStringLiteral("sftp://Files.Example.org:2222"));
    EXPECT_EQ(memory.logIns[0].user, QStringLiteral("ivan"));
    EXPECT_EQ(memory.logIns[0].password, QStringLiteral("parol-1"));
    EXPECT_EQ(memory.folders, QStringList{QStringLiteral("incoming")});
    EXPECT_EQ(memory.files.keys(), (QList<QString>{QStringLiteral("empty.bin"), QStringLiteral("small.bin")}));
    QFile local(small);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_EQ(memory.files.value(QStringLiteral("small.bin")), local.readAll());
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Передача файла small.bin завершена успешно!")));
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();

    // The next run asks again, for the text typed then.
    pointAt(QStringLiteral("ftpes://files.example.org"));
    form1->Queue.setSent(0, false);
    send();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("sftp://Files.Example.org:2222"), QStringLiteral("ftpes://files.example.org")}));
    ASSERT_EQ(memory.logIns.size(), 2);
    EXPECT_EQ(memory.logIns[1].server, QStringLiteral("ftpes://files.example.org"));
}

// setup.ini's "connections": the window asks the choice for a transport per connection, and the
// run spreads the files over them; without the key, one.
TEST_F(RunWindowTransport, TheSettingsFileSaysHowManyConnectionsARunMayUse)
{
    writeWholeFile(settingsPath(), "[main]\r\nconnections=3\r\n");
    createWindows();
    pointAt(QStringLiteral("files.example.org"));
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths << makeFile(QStringLiteral("f%1.bin").arg(i), 40000 + i);
    addThroughDialog(paths);

    send();

    EXPECT_EQ(connectionsAsked, (QList<int>{0, 1, 2}));
    QStringList stored = memory.files.keys();
    for (int i = 0; i < 2; ++i)
        stored += further[i].files.keys();
    stored.sort();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin"),
                                   QStringLiteral("f3.bin"), QStringLiteral("f4.bin"), QStringLiteral("f5.bin")}));
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(form1->Queue.item(i).sent) << i;
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
    // The settings dialog keeps the key when it saves.
    form2->BitBtn1Click();
    EXPECT_TRUE(readWholeFile(settingsPath()).contains("connections=3"));
}

TEST_F(RunWindowTransport, ALogInTheTransportRefusesEndsTheRunInterrupted)
{
    const QString refusal = QStringLiteral("Connect timed out.");
    memory.refuseLogIn = refusal;
    createWindows();
    pointAt(QStringLiteral("files.example.org"));
    addThroughDialog({makeFile(QStringLiteral("a.bin"), 10)});

    send();

    EXPECT_EQ(asked, QStringList{QStringLiteral("files.example.org")});
    EXPECT_TRUE(memory.files.isEmpty());
    EXPECT_FALSE(form1->Queue.item(0).sent);
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Передача прервана."));
    const std::optional<QString> line = status_log::logLineFor(refusal);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(logLines().contains(*line)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(form1->Button1->isVisible());
    EXPECT_FALSE(form1->Button11->isVisible());
}

// The program's own choice.
struct ChoiceCase {
    const char* name;
    const char* server;
    bool sftp;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ProgramTransportChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProgramTransportChoice, SftpForSftpServersFtpForEveryOtherText)
{
    ProgramTransports transports;
    const QString server = QString::fromUtf8(GetParam().server);
    UploadTransport* expected = GetParam().sftp ? static_cast<UploadTransport*>(&transports.SFTP) : &transports.FTP;
    EXPECT_EQ(&transports.transportFor(server), expected);
    EXPECT_EQ(&transports.choice()(server, 0), expected);
    // Further connections have transports of their own, of the same protocol, each kept.
    UploadTransport& further = transports.transportFor(server, 3);
    EXPECT_NE(&further, expected);
    EXPECT_EQ(&transports.choice()(server, 3), &further);
    EXPECT_EQ(dynamic_cast<SftpTransport*>(&further) != nullptr, GetParam().sftp);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ProgramTransportChoice,
    ::testing::Values(ChoiceCase{"Sftp", "sftp://files.example.org", true},
                      ChoiceCase{"SftpInCapitals", "SFTP://files.example.org:2222", true},
                      ChoiceCase{"SftpIpv6", "sftp://[::1]:22", true},
                      ChoiceCase{"Ftp", "ftp://files.example.org", false},
                      ChoiceCase{"Ftpes", "ftpes://files.example.org", false},
                      ChoiceCase{"BareHost", "files.example.org", false},
                      ChoiceCase{"BareHostOnPort22", "files.example.org:22", false},
                      ChoiceCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
