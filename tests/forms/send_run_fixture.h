#pragma once
// Send runs against FTP servers started by the test: a real one (pyftpdlib) where bytes on
// disk matter, the scripted one where the exact dialogue or a fault matters.
#include "forms/main_window_fixture.h"

#include "platform/text/cp1251.h"
#include "support/modal_helper.h"
#include "support/real_ftp_server.h"
#include "support/scripted_ftp_server.h"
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

#include <functional>
#include <memory>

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

    void pointAtScripted(ScriptedFtpServer& scripted)
    {
        form2->Edit3->setText(scripted.host());
        form2->Edit4->setText(QStringLiteral("incoming"));
        form2->CheckBox1->setChecked(true);
        // Short deadlines: a fault in the dialogue fails the test quickly instead of hanging.
        form1->FTP.client().ReadTimeout = std::chrono::seconds(5);
        form1->FTP.client().AcceptTimeout = std::chrono::seconds(5);
        form1->FTP.client().WriteTimeout = std::chrono::seconds(5);
    }

    // Runs `action` once, inside the first progress callback of the next transfer, after the
    // window has handled it: the way a person acts while a file is on its way.
    void duringFirstTransfer(std::function<void()> action)
    {
        auto original = form1->FTP.client().OnWork;
        auto pending = std::make_shared<std::function<void()>>(std::move(action));
        form1->FTP.client().OnWork = [original, pending](TIdFTP* sender, TWorkMode mode, qint64 count) {
            original(sender, mode, count);
            if (*pending) {
                auto run = std::move(*pending);
                *pending = nullptr;
                run();
            }
        };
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

    // After a run that went through its end steps; a run cancelled at the warning leaves the
    // speed label as it was.
    void expectIdleControls(bool afterEndSteps = true) const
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
        if (afterEndSteps) {
            EXPECT_EQ(form1->Label4->text(), QStringLiteral("Скорость передачи"));
        }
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


