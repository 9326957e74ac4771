#include "platform/ftp/ftp_command.h"
#include "platform/ftp/id_exception.h"

#include <gtest/gtest.h>

namespace {

using namespace ftp;

TEST(FtpCommand, ArgumentsWithLineBreaksOrNulAreRefused)
{
    const QString unsafe[] = {
        QStringLiteral("name\r\nDELE other"), QStringLiteral("a\nb"), QStringLiteral("a\rb"),
        QString(QChar(u'\0')) + QStringLiteral("x"), QStringLiteral("end\n"),
    };
    for (const QString& argument : unsafe) {
        EXPECT_FALSE(isSafeCommandArgument(argument)) << argument.toStdString();
        EXPECT_THROW(requireSafeCommandArgument(QStringLiteral("STOR"), argument), EIdUnsafeArgument);
    }
    for (const QString& argument : {QString(), QStringLiteral("файл 1.zip"), QStringLiteral("a\tb"), QStringLiteral(" lead")})
        EXPECT_TRUE(isSafeCommandArgument(argument)) << argument.toStdString();
}

TEST(FtpCommand, UnsafeArgumentMessageNamesTheVerbOnly)
{
    try {
        requireSafeCommandArgument(QStringLiteral("PASS"), QStringLiteral("secret\r\nDELE x"));
        FAIL() << "not refused";
    } catch (const EIdUnsafeArgument& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("PASS")));
        EXPECT_FALSE(e.Message().contains(QLatin1String("secret")));
    }
}

TEST(FtpCommand, PortArgumentSplitsThePortIntoHighAndLowByte)
{
    EXPECT_EQ(portArgument({127, 0, 0, 1}, 20021), QStringLiteral("127,0,0,1,78,53"));
    EXPECT_EQ(portArgument({192, 168, 10, 254}, 255), QStringLiteral("192,168,10,254,0,255"));
    EXPECT_EQ(portArgument({10, 0, 0, 2}, 65535), QStringLiteral("10,0,0,2,255,255"));
    EXPECT_EQ(portArgument({10, 0, 0, 2}, 256), QStringLiteral("10,0,0,2,1,0"));
}

TEST(FtpSocketError, MessageShapeAndTexts)
{
    EXPECT_EQ(EIdSocketError(ECONNREFUSED).Message(), QStringLiteral("Socket Error # %1\r\nConnection refused.").arg(ECONNREFUSED));
    EXPECT_EQ(EIdSocketError(socket_error::HostNotFound).Message(), QStringLiteral("Socket Error # 11001\r\nHost not found."));
    EXPECT_EQ(socketErrorText(ECONNRESET), QStringLiteral("Connection reset by peer."));
    EXPECT_EQ(socketErrorText(ETIMEDOUT), QStringLiteral("Connection timed out."));
    // A number without its own entry still gives a sentence.
    EXPECT_TRUE(socketErrorText(ENOSPC).endsWith(QLatin1Char('.')));
}

} // namespace
