// The SFTP transport's waits before the server answers anything: a name lookup that the system's
// resolver holds ends on the deadline and on the stop, and a stop asked for before a connection
// attempt ends that attempt until it is forgotten.
#include "sftp/sftp_fixture.h"

#include "support/server_process.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A name whose lookup the resolver holds until the test lets it go (at most 30 s, then it
// fails): every other name goes to the system's resolver.
constexpr const char* kStalledName = "stalled-lookup.tervask.test";

struct StalledLookups {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;

    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool someoneWaits()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [this] { return waiting > 0; });
    }
};

StalledLookups& stalledLookups()
{
    static StalledLookups lookups;
    return lookups;
}

} // namespace

// Every lookup of this test program passes here (Asio's resolver calls it on its own thread).
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node && std::strcmp(node, kStalledName) == 0) {
        StalledLookups& lookups = stalledLookups();
        std::unique_lock lock(lookups.mutex);
        ++lookups.waiting;
        lookups.changed.notify_all();
        lookups.changed.wait_for(lock, 30s, [&] { return lookups.released; });
        --lookups.waiting;
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, result);
}

namespace {

struct LookupCase {
    const char* name;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
    bool byStop;          // else by the connect deadline
    const char* message;
};

class SftpStalledLookup : public SftpFixture, public ::testing::WithParamInterface<LookupCase> {
protected:
    void TearDown() override
    {
        // The held lookup ends, so the transport's resolver can finish with it.
        stalledLookups().release();
        SftpFixture::TearDown();
    }
};

TEST_P(SftpStalledLookup, EndsWithoutWaitingForTheResolver)
{
    const LookupCase& c = GetParam();
    {
        const std::lock_guard lock(stalledLookups().mutex);
        stalledLookups().released = false;
    }
    ServerLogin l = login();
    l.server = QStringLiteral("sftp://%1:%2").arg(QLatin1String(kStalledName)).arg(server->port());
    transport.ConnectTimeout = c.byStop ? 60s : 1s;
    transport.InterruptGrace = 200ms;
    std::thread stopper;
    if (c.byStop)
        stopper = std::thread([this] {
            if (stalledLookups().someoneWaits())
                transport.requestStop();
        });
    QString message;
    try {
        transport.connectAndLogIn(l);
        ADD_FAILURE() << "connected to a name that does not resolve";
    } catch (const TransportError& error) {
        message = error.Message();
    }
    // The resolver still holds the lookup: the attempt ended on its own.
    {
        const std::lock_guard lock(stalledLookups().mutex);
        EXPECT_EQ(stalledLookups().waiting, 1);
    }
    if (stopper.joinable())
        stopper.join();
    EXPECT_EQ(message, QString::fromLatin1(c.message));
    EXPECT_EQ(observer.texts(), (QStringList{QStringLiteral("Resolving hostname %1.").arg(QLatin1String(kStalledName)),
                                              QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));
    EXPECT_FALSE(transport.connected());
}

INSTANTIATE_TEST_SUITE_P(Table, SftpStalledLookup,
                         ::testing::Values(LookupCase{"deadline", false, "Connect timed out."},
                                           LookupCase{"stop", true, "Connection Closed Gracefully."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop asked for between two operations ends the next connection attempt before it logs in,
// whichever way it was asked for; forgetStop(), as a run begins, lets the next attempt through.
TEST_P(SftpEachServer, StopAskedForBeforeAConnectionEndsItUntilForgotten)
{
    const struct {
        const char* name;
        std::function<void()> stop;
    } cases[] = {
        {"requestFromAnotherThread", [this] { std::thread([this] { transport.requestStop(); }).join(); }},
        {"requestAfterTheLastOperation", [this] {
             connectToUpload();
             transport.disconnect();
             transport.requestStop();
         }},
    };
    // Only the stop may end the attempt.
    transport.InterruptGrace = 60s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.forgetStop();
        c.stop();
        observer.clear();
        QString message;
        try {
            transport.connectAndLogIn(login());
            ADD_FAILURE() << "connected although a stop was asked for";
        } catch (const TransportError& error) {
            message = error.Message();
        }
        EXPECT_EQ(message, QStringLiteral("Connection Closed Gracefully."));
        EXPECT_FALSE(transport.connected());
        const QStringList texts = observer.texts();
        EXPECT_FALSE(texts.contains(QStringLiteral("Connection established")));
        ASSERT_GE(texts.size(), 2);
        EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("Disconnecting."), QStringLiteral("Disconnected.")}));

        transport.forgetStop();
        connectToUpload();
        EXPECT_TRUE(transport.connected());
        transport.disconnect();
    }
}

} // namespace
