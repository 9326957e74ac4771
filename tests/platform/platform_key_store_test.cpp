// The platform's store: where its key file lives, that it falls back to that file, without
// hanging, wherever no Secret Service runs, and that one which is there but does not answer is
// waited for and reported, never replaced by the file. No test here needs a real Secret Service.

// GLib headers use "signals" as a name, so they come before any Qt header.
#include <gio/gio.h>

#include "platform/secret/fallback_key_store.h"
#include "platform/secret/file_key_store.h"
#include "platform/secret/password_protector.h"
#include "platform/secret/platform_key_store.h"
#include "platform/secret/secret_service_key_store.h"

#include "support/private_session_bus.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<QByteArray> value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

struct DirectoryCase {
    const char* name;
    std::optional<QByteArray> configHome; // relative to the temporary folder when it starts with "@"
    const char* expectedUnderTemp;
};

void PrintTo(const DirectoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultKeyDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DefaultKeyDirectory, FollowsTheBaseDirectoryRules)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ScopedEnvironment home("HOME", root + "/home");
    std::optional<QByteArray> configHome = GetParam().configHome;
    if (configHome && configHome->startsWith('@'))
        configHome = root + "/" + configHome->mid(1);
    ScopedEnvironment config("XDG_CONFIG_HOME", configHome);
    EXPECT_EQ(secret::defaultKeyDirectory(), dir.filePath(QString::fromLatin1(GetParam().expectedUnderTemp)));
}

INSTANTIATE_TEST_SUITE_P(
    Environment, DefaultKeyDirectory,
    ::testing::Values(DirectoryCase{"ConfigHomeSet", QByteArray("@xdg"), "xdg/tervask-uploader"},
                      DirectoryCase{"ConfigHomeUnset", std::nullopt, "home/.config/tervask-uploader"},
                      DirectoryCase{"ConfigHomeEmpty", QByteArray(""), "home/.config/tervask-uploader"},
                      DirectoryCase{"ConfigHomeRelativeIsIgnored", QByteArray("relative/xdg"),
                                    "home/.config/tervask-uploader"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case leaves the platform store without a Secret Service in its own way.
class PlatformStoreWithoutSecretService : public ::testing::Test {
protected:
    void expectKeyFileFallback()
    {
        PasswordProtector protector(secret::makePlatformKeyStore());
        const QString stored = protector.protect(QStringLiteral("Secret-Word-42"));
        EXPECT_EQ(protector.reveal(stored), QStringLiteral("Secret-Word-42"));

        const QString keyFile = dir.filePath(QStringLiteral("xdg/tervask-uploader/password.key"));
        ASSERT_TRUE(QFileInfo(keyFile).isFile());
        EXPECT_EQ(modeOf(keyFile), 0600u);
        EXPECT_EQ(readWholeFile(keyFile).size(), 32);

        // A second instance of the program finds the same key.
        PasswordProtector later(secret::makePlatformKeyStore());
        EXPECT_EQ(later.reveal(stored), QStringLiteral("Secret-Word-42"));
    }

    // Also holds the private bus's socket.
    QTemporaryDir dir{socketDirTemplate()};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg")))};
    ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", QFile::encodeName(dir.path())};
};

TEST_F(PlatformStoreWithoutSecretService, NoSessionBusAddress)
{
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_FALSE(SecretServiceKeyStore::sessionBusConfigured());
    expectKeyFileFallback();
}

TEST_F(PlatformStoreWithoutSecretService, SessionBusAddressLeadsNowhere)
{
    const QByteArray address = "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus-here")));
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address);
    EXPECT_TRUE(SecretServiceKeyStore::sessionBusConfigured());
    expectKeyFileFallback();
}

TEST_F(PlatformStoreWithoutSecretService, SessionBusAddressIsGarbage)
{
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", QByteArray("this is no address"));
    expectKeyFileFallback();
}

// A real session bus on which no Secret Service runs and none can be started: the store reaches
// the bus, finds no Secret Service there and falls back to the key file.
TEST_F(PlatformStoreWithoutSecretService, SessionBusWithoutSecretService)
{
    QString whyNot;
    const auto sessionBus = PrivateSessionBus::start(&whyNot);
    if (!sessionBus)
        GTEST_SKIP() << whyNot.toStdString();
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", sessionBus->address());
    try {
        SecretServiceKeyStore().currentKey();
        ADD_FAILURE() << "a key was had";
    } catch (const ESecretStoreUnavailable& error) {
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("No Secret Service runs: "))) << error.Message().toStdString();
    }
    expectKeyFileFallback();
}

// Owns the Secret Service's bus name on the given bus and never answers a call to it: a Secret
// Service whose unlock prompt waits for the user looks the same from outside.
class SilentSecretService {
public:
    explicit SilentSecretService(const QByteArray& address)
    {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.constData(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            failure_ = QStringLiteral("cannot connect to the bus: %1").arg(QString::fromUtf8(error->message));
            g_clear_error(&error);
            return;
        }
        // Runs on the bus library's own thread: every call to us is swallowed unanswered.
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1; // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
            if (!owned_)
                failure_ = QStringLiteral("RequestName answered %1, not 1 (primary owner)").arg(result);
            g_variant_unref(reply);
        } else {
            failure_ = QStringLiteral("RequestName failed: %1").arg(QString::fromUtf8(error->message));
        }
        g_clear_error(&error);
    }
    ~SilentSecretService()
    {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    bool owned() const { return owned_; }
    // Why the name is not owned: the bus error's text.
    std::string failure() const { return failure_.toStdString(); }

private:
    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
    QString failure_;
};

TEST_F(PlatformStoreWithoutSecretService, SilentSecretServiceIsWaitedForAndReportedNotReplaced)
{
    QString whyNot;
    const auto sessionBus = PrivateSessionBus::start(&whyNot);
    if (!sessionBus)
        GTEST_SKIP() << whyNot.toStdString();
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", sessionBus->address());
    SilentSecretService silent(sessionBus->address());
    ASSERT_TRUE(silent.owned()) << silent.failure();

    int slices = 0;
    auto preferred = std::make_unique<SecretServiceKeyStore>(std::chrono::milliseconds(300), [&] { ++slices; });
    const QString keyFolder = dir.filePath(QStringLiteral("xdg/tervask-uploader"));
    FallbackKeyStore keys(std::move(preferred), std::make_unique<FileKeyStore>(keyFolder));

    QStringList problems;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(keys.knownKeysReporting(problems).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(problems, QStringList{QStringLiteral("the Secret Service did not answer within 0.3 s; it may be locked")});
    EXPECT_GT(slices, 0) << "the caller's events were served during the wait";

    // A save asks again (it was not given up for good) and fails rather than making a key file.
    const int slicesBefore = slices;
    try {
        keys.currentKey();
        ADD_FAILURE() << "a key was had";
    } catch (const ESecretStoreUnavailable&) {
        ADD_FAILURE() << "a silent Secret Service counted as none";
    } catch (const ESecretStoreError& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("The Secret Service did not answer within 0.3 s; it may be locked"));
    }
    EXPECT_GT(slices, slicesBefore);
    EXPECT_FALSE(QFileInfo::exists(keyFolder + QStringLiteral("/password.key")));

    // From inside the wait a second call fails at once instead of nesting a second wait.
    SecretServiceKeyStore* self = nullptr;
    QString nested;
    SecretServiceKeyStore reentered(std::chrono::milliseconds(300), [&] {
        if (!nested.isEmpty())
            return;
        try {
            self->currentKey();
            nested = QStringLiteral("a key");
        } catch (const ESecretStoreError& error) {
            nested = error.Message();
        }
    });
    self = &reentered;
    QStringList outer;
    reentered.knownKeysReporting(outer);
    EXPECT_EQ(nested, QStringLiteral("The Secret Service is still being asked"));
    EXPECT_EQ(outer.size(), 1);
}

} // namespace
