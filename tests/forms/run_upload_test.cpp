// Send runs end to end against a real FTP server started by the test.
#include "forms/main_window_fixture.h"

#include "platform/text/cp1251.h"
#include "support/modal_helper.h"
#include "support/real_ftp_server.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

class SendRunTest : public MainWindowFixture {
protected:
    void startServer(const RealFtpServer::Options& options = {})
    {
        QString whyNot;
        server = RealFtpServer::startPyftpdlib(options, &whyNot);
        ASSERT_TRUE(server) << whyNot.toStdString();
    }

    void pointAtServer(bool guest = true)
    {
        form2->Edit3->setText(server->host());
        form2->Edit4->setText(server->uploadFolder());
        form2->CheckBox1->setChecked(guest);
    }

    // Presses the send button; the warning about undescribed files, when it comes, is answered
    // with its continue button.
    void send(bool expectWarning = true)
    {
        if (expectWarning)
            onNextModal([](QWidget* dialog) {
                QTest::mouseClick(static_cast<TDanger*>(dialog)->BitBtn1, Qt::LeftButton);
            });
        QTest::mouseClick(form1->Button1, Qt::LeftButton);
    }

    QByteArray uploaded(const QString& name) const
    {
        return readWholeFile(QDir(server->uploadDir()).filePath(name));
    }

    void expectIdleControls() const
    {
        EXPECT_TRUE(form1->Button1->isVisible());
        EXPECT_FALSE(form1->Button11->isVisible());
        EXPECT_TRUE(form1->Button2->isEnabled());
        EXPECT_TRUE(form1->Button3->isEnabled());
        EXPECT_TRUE(form1->Button4->isEnabled());
        EXPECT_TRUE(form1->Button5->isEnabled());
        EXPECT_TRUE(form1->CheckBox2->isEnabled());
        EXPECT_FALSE(form1->SpeedButton1->isEnabled());
        EXPECT_FALSE(form1->SpeedButton4->isEnabled());
        EXPECT_EQ(form1->windowTitle(), QStringLiteral("Tervask Uploader (by Dusker) v 1.2"));
        EXPECT_EQ(form1->Label6->text(), QStringLiteral("Размер файла:"));
        EXPECT_EQ(form1->Label7->text(), QStringLiteral("Передано:"));
        EXPECT_EQ(form1->Label4->text(), QStringLiteral("Скорость передачи"));
    }

    // log.txt holds exactly the log list's lines, Windows-1251, CR LF after each.
    void expectLogFileMatchesList() const
    {
        QByteArray expected;
        for (const QString& line : logLines())
            expected += cp1251::encode(line) + "\r\n";
        EXPECT_EQ(readWholeFile(logPath()), expected);
    }

    std::unique_ptr<RealFtpServer> server;
};

TEST_F(SendRunTest, GuestRunStoresEveryFileMarksItAndLogsTheRun)
{
    startServer();
    createWindows();
    pointAtServer();
    const QString small = makeFile(QStringLiteral("small.bin"), 50000);
    const QString empty = makeFile(QStringLiteral("empty.bin"), 0);
    addThroughDialog({small, empty});
    clickGridRow(1);   // the run disables the move buttons and leaves them so

    send();

    EXPECT_EQ(uploaded(QStringLiteral("small.bin")), readWholeFile(small));
    EXPECT_EQ(uploaded(QStringLiteral("empty.bin")), QByteArray());
    EXPECT_TRUE(form1->Queue.item(0).sent);
    EXPECT_TRUE(form1->Queue.item(1).sent);
    EXPECT_EQ(form2->Edit1->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(form2->Edit2->text(), QStringLiteral("Guestpass"));
    EXPECT_EQ(form1->Label3->text(), QStringLiteral("Работа выполнена."));

    const QStringList expectedLog = {
        QStringLiteral("Connecting to 127.0.0.1."),
        QStringLiteral("Соединение установлено."),
        QStringLiteral("Ожидание команд."),
        QStringLiteral("Начата передача файла..."),
        QStringLiteral("Передача файла small.bin завершена успешно!"),
        QStringLiteral("Начата передача файла..."),
        QStringLiteral("Передача файла empty.bin завершена успешно!"),
        QStringLiteral("Идёт отключение от сервера..."),
        QStringLiteral("Отключение завершено."),
    };
    EXPECT_EQ(logLines(), expectedLog);
    EXPECT_EQ(form1->Label5->text(), QStringLiteral("Отключение завершено."));
    expectLogFileMatchesList();
    expectIdleControls();
    EXPECT_EQ(beeps, 2);   // the warning dialog, then the end of the run
    EXPECT_TRUE(errorBoxes.isEmpty()) << errorBoxes.join('\n').toStdString();
}

} // namespace
