// Not on Windows, where the data-protection service holds the key.
#ifndef _WIN32

// GLib headers use "signals" as a name, so they come before any Qt header.
#include <libsecret/secret.h>

#include "platform/secret/secret_service_key_store.h"

#include <QFileInfo>
#include <QString>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAttributeName = "application";
constexpr const char* kAttributeValue = "tervask-uploader";

const SecretSchema* keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "ru.tervask.Uploader.PasswordKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kAttributeName;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// State of one asynchronous libsecret call. It lives on the heap: should the call outlast even
// its cancellation, the callback still finds it.
struct PendingCall {
    bool done = false;
    gchar* password = nullptr;
    gboolean stored = FALSE;
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;

    ~PendingCall()
    {
        if (connection)
            g_object_unref(connection);
        if (password)
            secret_password_free(password);
        if (error)
            g_error_free(error);
    }
};

void busReady(GObject*, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<PendingCall*>(data);
    call->connection = g_bus_get_finish(result, &call->error);
    call->done = true;
}

void lookupFinished(GObject*, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<PendingCall*>(data);
    call->password = secret_password_lookup_finish(result, &call->error);
    call->done = true;
}

void storeFinished(GObject*, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<PendingCall*>(data);
    call->stored = secret_password_store_finish(result, &call->error);
    call->done = true;
}

// A bus on which no Secret Service runs or can be started answers a call to it with one of these:
// the store is not there, as opposed to being there and failing.
bool meansNoSecretService(const GError* error)
{
    if (!error || error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

} // namespace

struct SecretServiceKeyStore::Private {
    std::chrono::milliseconds deadline;
    std::function<void()> whileWaiting;
    GMainContext* context = nullptr;
    GDBusConnection* bus = nullptr;
    bool unreachable = false;
    bool waiting = false;
    std::optional<SecretKey> cachedKey;

    QString noAnswer() const
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(deadline).count();
        return QStringLiteral("The Secret Service did not answer within %1 s; it may be locked")
            .arg(QString::number(seconds, 'g', 3));
    }

    // Runs the private main context until the call finishes or the deadline passes. False when
    // it did not finish; the call is then cancelled and, if it still does not finish, left to
    // its own (its state is leaked rather than freed under it).
    bool waitFor(PendingCall* call, GCancellable* cancellable)
    {
        waiting = true;
        const auto until = Clock::now() + deadline;
        while (!call->done && Clock::now() < until) {
            iterateBriefly();
            if (whileWaiting && !call->done) {
                // The caller's own events run with the default context as it was before.
                g_main_context_pop_thread_default(context);
                whileWaiting();
                g_main_context_push_thread_default(context);
            }
        }
        waiting = false;
        if (call->done)
            return true;
        g_cancellable_cancel(cancellable);
        const auto grace = Clock::now() + std::chrono::seconds(1);
        while (!call->done && Clock::now() < grace)
            iterateBriefly();
        return false;
    }

    void iterateBriefly()
    {
        // Never block inside the context: a wake-up source bounds each slice instead.
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }

    // libsecret talks over the process's shared session-bus connection. Opening it here first
    // bounds the connect by the deadline too, and turns off its exit-on-close: by default the
    // bus library ends the whole process when that connection drops, and a vanished desktop
    // session must not end a running upload.
    void connectBus()
    {
        if (bus)
            return;
        auto* call = new PendingCall;
        GCancellable* cancellable = g_cancellable_new();
        g_main_context_push_thread_default(context);
        g_bus_get(G_BUS_TYPE_SESSION, cancellable, busReady, call);
        const bool finished = waitFor(call, cancellable);
        g_main_context_pop_thread_default(context);
        g_object_unref(cancellable);
        if (!finished)
            throw ESecretStoreError(QStringLiteral("The session bus did not answer"));
        if (!call->connection) {
            const QString reason = call->error ? QString::fromUtf8(call->error->message) : QString();
            delete call;
            unreachable = true;
            throw ESecretStoreUnavailable(QStringLiteral("The session bus cannot be reached: %1").arg(reason));
        }
        g_dbus_connection_set_exit_on_close(call->connection, FALSE);
        bus = call->connection;
        call->connection = nullptr;
        delete call;
    }

    // Nothing when the service holds no key; throws when it cannot be asked.
    std::optional<SecretKey> lookUp()
    {
        connectBus();
        auto* call = new PendingCall;
        GCancellable* cancellable = g_cancellable_new();
        g_main_context_push_thread_default(context);
        secret_password_lookup(keySchema(), cancellable, lookupFinished, call,
                               kAttributeName, kAttributeValue, static_cast<char*>(nullptr));
        const bool finished = waitFor(call, cancellable);
        g_main_context_pop_thread_default(context);
        g_object_unref(cancellable);
        if (!finished)
            throw ESecretStoreError(noAnswer());
        if (call->error) {
            const QString reason = QString::fromUtf8(call->error->message);
            const bool none = meansNoSecretService(call->error);
            delete call;
            if (none) {
                unreachable = true;
                throw ESecretStoreUnavailable(QStringLiteral("No Secret Service runs: %1").arg(reason));
            }
            throw ESecretStoreError(QStringLiteral("The Secret Service cannot be used: %1").arg(reason));
        }
        std::optional<SecretKey> key;
        if (call->password) {
            QByteArray bytes = QByteArray::fromBase64(QByteArray(call->password));
            key = SecretKey::fromBytes(bytes);
            secret::wipeBytes(bytes);
        }
        const bool found = call->password != nullptr;
        delete call;
        if (found && !key)
            throw ESecretStoreError(QStringLiteral("The key in the Secret Service is damaged"));
        return key;
    }

    void store(const SecretKey& key)
    {
        connectBus();
        QByteArray bytes = key.toBytes();
        QByteArray text = bytes.toBase64();
        secret::wipeBytes(bytes);
        auto* call = new PendingCall;
        GCancellable* cancellable = g_cancellable_new();
        g_main_context_push_thread_default(context);
        secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "Tervask FTP Uploader password key",
                              text.constData(), cancellable, storeFinished, call,
                              kAttributeName, kAttributeValue, static_cast<char*>(nullptr));
        const bool finished = waitFor(call, cancellable);
        g_main_context_pop_thread_default(context);
        g_object_unref(cancellable);
        secret::wipeBytes(text);
        if (!finished)
            throw ESecretStoreError(noAnswer());
        const bool ok = call->stored && !call->error;
        const QString reason = call->error ? QString::fromUtf8(call->error->message) : QString();
        const bool none = meansNoSecretService(call->error);
        delete call;
        if (none) {
            unreachable = true;
            throw ESecretStoreUnavailable(QStringLiteral("No Secret Service runs: %1").arg(reason));
        }
        if (!ok)
            throw ESecretStoreError(QStringLiteral("The Secret Service cannot store the key: %1").arg(reason));
    }
};

SecretServiceKeyStore::SecretServiceKeyStore(std::chrono::milliseconds deadline, std::function<void()> whileWaiting)
    : private_(std::make_unique<Private>())
{
    private_->deadline = deadline;
    private_->whileWaiting = std::move(whileWaiting);
    private_->context = g_main_context_new();
}

SecretServiceKeyStore::~SecretServiceKeyStore()
{
    if (private_->bus)
        g_object_unref(private_->bus);
    g_main_context_unref(private_->context);
}

bool SecretServiceKeyStore::sessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus"));
}

SecretKey SecretServiceKeyStore::currentKey()
{
    if (private_->cachedKey)
        return *private_->cachedKey;
    if (private_->unreachable || !sessionBusConfigured())
        throw ESecretStoreUnavailable(QStringLiteral("No Secret Service can be reached"));
    if (private_->waiting)
        throw ESecretStoreError(QStringLiteral("The Secret Service is still being asked"));
    if (auto existing = private_->lookUp()) {
        private_->cachedKey = existing;
        return *existing;
    }
    const SecretKey key = SecretKey::random();
    private_->store(key);
    private_->cachedKey = key;
    return key;
}

std::vector<SecretKey> SecretServiceKeyStore::knownKeysReporting(QStringList& problems)
{
    const auto asClause = [](QString message) {
        if (!message.isEmpty())
            message[0] = message[0].toLower();
        return message;
    };
    if (!private_->cachedKey && !private_->unreachable && sessionBusConfigured()) {
        try {
            if (private_->waiting)
                throw ESecretStoreError(QStringLiteral("The Secret Service is still being asked"));
            private_->cachedKey = private_->lookUp();
        } catch (const ESecretStoreUnavailable&) {
            // A store that is not there holds no key for this purpose.
        } catch (const ESecretStoreError& error) {
            problems << asClause(error.Message());
        }
    }
    std::vector<SecretKey> keys;
    if (private_->cachedKey)
        keys.push_back(*private_->cachedKey);
    return keys;
}

#endif // _WIN32
