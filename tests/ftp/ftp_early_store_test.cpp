// Commands a store sends before the answer it would otherwise wait for: in active mode PORT goes
// out together with STOR once the connection's server has accepted a PORT; in passive mode STOR
// goes out right after the 227, before the data connection is made. Shown here: the order on
// the wire, the stores that keep the one-at-a-time dialogue (the first active one, resumed
// stores, STOU), faults on an early store, which end exactly as on one-at-a-time stores, and
// the fall-back for a server that does not take the early STOR (500, 503; 425 in passive mode).
#include "scripted_ftp_test.h"

namespace {

using namespace std::chrono_literals;

const QString kStarting = QStringLiteral("Starting FTP transfer");
const QString kComplete = QStringLiteral("Transfer complete");
const QString kSwitching = QStringLiteral("Switching to passive mode.");

bool isStoreVerb(const QString& verb)
{
    return verb == QLatin1String("STOR") || verb == QLatin1String("STOU") || verb == QLatin1String("APPE");
}

// For each store command, as it is about to be sent: whether the client already had the data
// step answered. Active mode: the server has received every command sent before (a PORT that
// goes out together with its STOR is not on the wire yet). Passive mode: the data connection to
// the server is already made.
void recordDataStepFirst(TIdFTP& ftp, const ScriptedFtpServer& server, QList<bool>& record)
{
    ftp.Options.OnCommand = [&ftp, &server, &record, sent = qsizetype(0)](const QString& verb) mutable {
        if (isStoreVerb(verb))
            record.append(ftp.InPassiveMode() ? server.passiveConnectionWaiting() : server.commands().size() == sent);
        ++sent;
    };
}

// ---------------------------------------------------------------------------------------------
// The order of a queue of stores.

struct Store {
    const char* remoteName; // empty: STOU
    qint64 restartAt = 0;
};

struct OrderCase {
    const char* name;
    bool passive;
    std::vector<Store> stores;
    QStringList wire;          // the commands after the log-in
    QList<bool> dataStepFirst; // per store command, see recordDataStepFirst()
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class FtpEarlyStoreOrder : public ScriptedFtpTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FtpEarlyStoreOrder, SendsTheStoreEarlyOnlyWhereItIsSafe)
{
    const OrderCase& c = GetParam();
    ftp.Options.Passive = c.passive;
    QList<bool> dataStepFirst;
    recordDataStepFirst(ftp, server, dataStepFirst);
    server.answerAlways("REST", Answer::reply("350 Restarting."));
    connectQuietly();

    QList<QByteArray> expected;
    for (std::size_t i = 0; i < c.stores.size(); ++i) {
        const QByteArray content = patternBytes(8192, static_cast<int>(i) + 1);
        const QString path = localFile(QStringLiteral("%1.bin").arg(i), content);
        ftp.Put(path, QString::fromUtf8(c.stores[i].remoteName), c.stores[i].restartAt);
        expected.append(content.mid(c.stores[i].restartAt));
    }

    EXPECT_EQ(commandsAfterLogIn(), c.wire);
    EXPECT_EQ(dataStepFirst, c.dataStepFirst);
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), expected.size());
    for (qsizetype i = 0; i < uploads.size(); ++i) {
        EXPECT_EQ(uploads[i].data, expected[i]) << i;
        EXPECT_TRUE(uploads[i].complete) << i;
    }
    QStringList perStore;
    for (std::size_t i = 0; i < c.stores.size(); ++i)
        perStore << kStarting << kComplete;
    // A resumed store reports where it goes on.
    for (qsizetype i = static_cast<qsizetype>(c.stores.size()) - 1; i >= 0; --i)
        if (c.stores[i].restartAt > 0)
            perStore.insert(2 * i + 1, QStringLiteral("Resuming transfer at %1 bytes").arg(c.stores[i].restartAt));
    EXPECT_EQ(calls.statuses, perStore);
    EXPECT_EQ(ftp.InPassiveMode(), c.passive);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpEarlyStoreOrder, ::testing::Values(
    // The first PORT is answered before STOR goes out; once the server took one, each PORT
    // leaves with its STOR.
    OrderCase{"activeAfterTheFirstPort", false, {{"one"}, {"two"}, {"three"}},
              {"PORT *", "STOR one", "PORT *", "STOR two", "PORT *", "STOR three"}, {true, false, false}},
    OrderCase{"passiveFromTheFirstStore", true, {{"one"}, {"two"}, {"three"}},
              {"PASV", "STOR one", "PASV", "STOR two", "PASV", "STOR three"}, {false, false, false}},
    // REST must be answered before STOR (a refused REST makes the store start over at byte 0),
    // so a resumed store waits for both.
    OrderCase{"activeResumedStoreWaits", false, {{"one"}, {"two", 4096}},
              {"PORT *", "STOR one", "PORT *", "REST 4096", "STOR two"}, {true, true}},
    OrderCase{"passiveResumedStoreWaits", true, {{"one", 100}, {"two"}},
              {"PASV", "REST 100", "STOR one", "PASV", "STOR two"}, {true, false}},
    // A STOU that went ahead without a data connection would leave a file behind.
    OrderCase{"activeUniqueStoreWaits", false, {{"one"}, {""}, {"three"}},
              {"PORT *", "STOR one", "PORT *", "STOU", "PORT *", "STOR three"}, {true, true, false}},
    OrderCase{"passiveUniqueStoreWaits", true, {{""}, {"two"}}, {"PASV", "STOU", "PASV", "STOR two"}, {true, false}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Active mode: a fault on a store whose PORT went out with its STOR ends exactly as the same
// fault on a store that waited for each answer (the first store of a connection): the same
// status texts, the same failure message, the same file on the server, the connection kept or
// lost alike. Only the wire differs, by the STOR that went out early.

struct Outcome {
    QStringList statuses;
    QString failure; // the message, empty when the store returned normally
    QStringList wire;
    std::optional<QByteArray> stored; // what the last upload holds, if there is one
    bool connected = false;
    bool passiveAfterwards = false;
    QList<bool> dataStepFirst;
};

struct Client {
    ScriptedFtpServer server;
    TIdFTP ftp;
    FtpCallRecorder calls;
    QList<bool> dataStepFirst;

    Client()
    {
        pointAsGuest(ftp, calls, server.host(), 10s);
        recordDataStepFirst(ftp, server, dataStepFirst);
    }

    // Stores `earlier` files first (fault-free), then `path` as "f" with the fault scripted.
    Outcome storeWithFault(const QString& path, int earlier, const std::function<void(ScriptedFtpServer&)>& fault)
    {
        ftp.Connect();
        for (int i = 0; i < earlier; ++i)
            ftp.Put(path, QStringLiteral("earlier%1").arg(i));
        const qsizetype before = server.maskedCommands().size();
        const qsizetype uploadsBefore = server.uploads().size();
        calls.statuses.clear();
        dataStepFirst.clear();
        fault(server);
        Outcome outcome;
        try {
            ftp.Put(path, QStringLiteral("f"));
        } catch (const EIdException& failure) {
            outcome.failure = failure.Message();
        }
        outcome.statuses = calls.statuses;
        outcome.wire = server.maskedCommands().mid(before);
        const auto uploads = server.uploads();
        if (uploads.size() > uploadsBefore)
            outcome.stored = uploads.last().data;
        outcome.connected = ftp.Connected();
        outcome.passiveAfterwards = ftp.InPassiveMode();
        outcome.dataStepFirst = dataStepFirst;
        return outcome;
    }
};

struct ActiveFaultCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> fault;
    QStringList waitingWire; // the store's commands when it waits for each answer
    QStringList earlyWire;   // the same store's commands when PORT goes out with STOR
    QList<bool> waitingSteps, earlySteps; // per store command, see recordDataStepFirst()
    QString failure;         // the message both end with, empty for none
    QStringList statuses;    // what both report
    friend void PrintTo(const ActiveFaultCase& c, std::ostream* os) { *os << c.name; }
};

class FtpEarlyStoreActiveFault : public ScriptedFtpTest, public ::testing::WithParamInterface<ActiveFaultCase> {};

TEST_P(FtpEarlyStoreActiveFault, EndsAsTheStoreThatWaits)
{
    const ActiveFaultCase& c = GetParam();
    const QByteArray content = patternBytes(8192);
    const QString path = localFile(QStringLiteral("f.bin"), content);

    Client waiting;
    const Outcome first = waiting.storeWithFault(path, 0, c.fault);
    Client early;
    const Outcome later = early.storeWithFault(path, 1, c.fault);

    EXPECT_EQ(first.wire, c.waitingWire);
    EXPECT_EQ(later.wire, c.earlyWire);
    EXPECT_EQ(first.dataStepFirst, c.waitingSteps);
    EXPECT_EQ(later.dataStepFirst, c.earlySteps);
    EXPECT_EQ(first.failure, c.failure);
    EXPECT_EQ(later.failure, c.failure);
    EXPECT_EQ(first.statuses, c.statuses);
    EXPECT_EQ(later.statuses, c.statuses);
    EXPECT_EQ(later.stored, first.stored);
    if (first.stored) {
        EXPECT_EQ(*first.stored, content);
    }
    EXPECT_EQ(later.connected, first.connected);
    EXPECT_EQ(later.passiveAfterwards, first.passiveAfterwards);
    // A connection that is kept is in step: the next store goes through.
    if (later.connected) {
        early.ftp.Put(path, QStringLiteral("next"));
        EXPECT_EQ(early.server.uploads().last().data, content);
        EXPECT_EQ(early.server.uploads().last().command, QStringLiteral("STOR next"));
    }
}

const QStringList kStored{kStarting, kComplete};

INSTANTIATE_TEST_SUITE_P(Cases, FtpEarlyStoreActiveFault, ::testing::Values(
    // The early STOR finds no data port and is refused (425); the store goes in passive mode.
    ActiveFaultCase{"portRefused", [](ScriptedFtpServer& s) { s.answer("PORT", Answer::reply("500 Illegal PORT command.")); },
                    {"PORT *", "PASV", "STOR f"}, {"PORT *", "STOR f", "PASV", "STOR f"}, {false}, {false, false}, QString(),
                    {kStarting, kSwitching, kComplete}},
    ActiveFaultCase{"storRefused", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::reply("553 Could not create file.")); },
                    {"PORT *", "STOR f"}, {"PORT *", "STOR f"}, {true}, {false}, QStringLiteral("Could not create file.\r\n"),
                    kStored},
    ActiveFaultCase{"storAnswered425", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::reply("425 Can't open data connection.")); },
                    {"PORT *", "STOR f", "PASV", "STOR f"}, {"PORT *", "STOR f", "PASV", "STOR f"}, {true, false},
                    {false, false}, QString(),
                    {kStarting, kSwitching, kComplete}},
    // The server closes the connection on the pair: the STOR it never read is not recorded.
    ActiveFaultCase{"dropAtPort", [](ScriptedFtpServer& s) { s.answer("PORT", Answer::drop()); },
                    {"PORT *"}, {"PORT *"}, {}, {false}, QStringLiteral("Connection Closed Gracefully."),
                    {kStarting, kComplete, QStringLiteral("Disconnected.")}},
    ActiveFaultCase{"dropAtStor", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::drop()); },
                    {"PORT *", "STOR f"}, {"PORT *", "STOR f"}, {true}, {false}, QStringLiteral("Connection Closed Gracefully."),
                    {kStarting, kComplete, QStringLiteral("Disconnected.")}}),
    [](const ::testing::TestParamInfo<ActiveFaultCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Passive mode: the early STOR's faults.

struct PassiveFaultCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> fault;
    QStringList wire;
    QList<bool> dataStepFirst;
    QString failure;
    QStringList statuses;
    bool connected;
    friend void PrintTo(const PassiveFaultCase& c, std::ostream* os) { *os << c.name; }
};

class FtpEarlyStorePassiveFault : public ScriptedFtpTest, public ::testing::WithParamInterface<PassiveFaultCase> {};

TEST_P(FtpEarlyStorePassiveFault, EndsAsTheStoreThatWaits)
{
    const PassiveFaultCase& c = GetParam();
    const QByteArray content = patternBytes(8192);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    Client client;
    client.ftp.Options.Passive = true;

    const Outcome outcome = client.storeWithFault(path, 1, c.fault);

    EXPECT_EQ(outcome.wire, c.wire);
    EXPECT_EQ(outcome.dataStepFirst, c.dataStepFirst);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.statuses, c.statuses);
    EXPECT_EQ(outcome.connected, c.connected);
    if (c.failure.isEmpty()) {
        ASSERT_TRUE(outcome.stored);
        EXPECT_EQ(*outcome.stored, content);
    }
    if (outcome.connected) {
        client.ftp.Put(path, QStringLiteral("next"));
        EXPECT_EQ(client.server.uploads().last().data, content);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpEarlyStorePassiveFault, ::testing::Values(
    PassiveFaultCase{"storRefused", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::reply("553 Could not create file.")); },
                     {"PASV", "STOR f"}, {false}, QStringLiteral("Could not create file.\r\n"), kStored, true},
    PassiveFaultCase{"dropAtStor", [](ScriptedFtpServer& s) { s.answer("STOR", Answer::drop()); },
                     {"PASV", "STOR f"}, {false}, QStringLiteral("Connection Closed Gracefully."),
                     {kStarting, kComplete, QStringLiteral("Disconnected.")}, false}),
    [](const ::testing::TestParamInfo<PassiveFaultCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A server that did not take the early STOR as sent: the store goes again one step at a time,
// with nothing in the log about it, and so do the later stores on this connection.

struct NotTakenCase {
    const char* name;
    bool passive;
    const char* reply; // the answer to the early STOR
    QStringList wire;  // the commands of the store that was not taken and of the next one
    friend void PrintTo(const NotTakenCase& c, std::ostream* os) { *os << c.name; }
};

class FtpEarlyStoreNotTaken : public ScriptedFtpTest, public ::testing::WithParamInterface<NotTakenCase> {};

TEST_P(FtpEarlyStoreNotTaken, StoresAgainOneStepAtATime)
{
    const NotTakenCase& c = GetParam();
    const QByteArray content = patternBytes(8192);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    Client client;
    client.ftp.Options.Passive = c.passive;

    const Outcome outcome = client.storeWithFault(path, 1, [&c](ScriptedFtpServer& s) {
        s.answer("STOR", Answer::reply(QString::fromUtf8(c.reply)));
    });
    client.dataStepFirst.clear();
    client.ftp.Put(path, QStringLiteral("next"));

    EXPECT_EQ(outcome.failure, QString());
    EXPECT_EQ(outcome.statuses, kStored);
    ASSERT_TRUE(outcome.stored);
    EXPECT_EQ(*outcome.stored, content);
    EXPECT_EQ(outcome.dataStepFirst, (QList<bool>{false, true}));
    EXPECT_EQ(client.dataStepFirst, (QList<bool>{true}));
    EXPECT_EQ(client.server.maskedCommands().mid(client.server.maskedCommands().size() - c.wire.size()), c.wire);
    EXPECT_EQ(client.server.uploads().last().data, content);
    EXPECT_EQ(client.ftp.InPassiveMode(), c.passive);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpEarlyStoreNotTaken, ::testing::Values(
    NotTakenCase{"activeGarbled500", false, "500 Unknown command.",
                 {"PORT *", "STOR f", "PORT *", "STOR f", "PORT *", "STOR next"}},
    NotTakenCase{"activeBadSequence503", false, "503 Bad sequence of commands.",
                 {"PORT *", "STOR f", "PORT *", "STOR f", "PORT *", "STOR next"}},
    // A server that wants the data connection before the store command.
    NotTakenCase{"passive425", true, "425 Can't open data connection.",
                 {"PASV", "STOR f", "PASV", "STOR f", "PASV", "STOR next"}},
    NotTakenCase{"passiveBadSequence503", true, "503 Bad sequence of commands.",
                 {"PASV", "STOR f", "PASV", "STOR f", "PASV", "STOR next"}}),
    [](const ::testing::TestParamInfo<NotTakenCase>& info) { return std::string(info.param.name); });

using FtpEarlyStore = ScriptedFtpTest;

TEST_F(FtpEarlyStore, ServerThatAnswersTheStoreBeforeItsPortIsSentNothingEarlyAgain)
{
    // As pyftpdlib does with PORT and STOR in one piece: it connects, says 150 for the STOR,
    // then 200 for the PORT.
    const QByteArray content = patternBytes(8192);
    const QString path = localFile(QStringLiteral("f.bin"), content);
    QList<bool> dataStepFirst;
    recordDataStepFirst(ftp, server, dataStepFirst);
    connectQuietly();
    ftp.Put(path, QStringLiteral("one"));
    server.answer("PORT", Answer::silence());
    server.answer("STOR", Answer::reply("150 File status okay.\n200 Active data connection established."));

    ftp.Put(path, QStringLiteral("two"));
    ftp.Put(path, QStringLiteral("three"));

    EXPECT_EQ(commandsAfterLogIn(), (QStringList{"PORT *", "STOR one", "PORT *", "STOR two", "PORT *", "STOR three"}));
    EXPECT_EQ(dataStepFirst, (QList<bool>{true, false, true}));
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 3);
    for (const auto& upload : uploads)
        EXPECT_EQ(upload.data, content) << upload.command;
    EXPECT_EQ(calls.statuses, (QStringList{kStarting, kComplete, kStarting, kComplete, kStarting, kComplete}));
    EXPECT_FALSE(ftp.InPassiveMode());
}

TEST_F(FtpEarlyStore, AfterA425ToAnEarlyStoreTheConnectionWaitsForEachAnswer)
{
    const QString path = localFile(QStringLiteral("f.bin"), patternBytes(100));
    ftp.Options.Passive = true;
    QList<bool> dataStepFirst;
    recordDataStepFirst(ftp, server, dataStepFirst);
    connectQuietly();
    server.answer("STOR", Answer::reply("425 Can't open data connection."));

    ftp.Put(path, QStringLiteral("one"));
    ftp.Put(path, QStringLiteral("two"));
    ftp.Disconnect();
    ftp.Connect();
    ftp.Put(path, QStringLiteral("three"));

    // A new connection sends early again.
    EXPECT_EQ(dataStepFirst, (QList<bool>{false, true, true, false}));
    EXPECT_EQ(server.uploads().size(), 3);
}

// ---------------------------------------------------------------------------------------------
// The size check after a passive store asks for the next store's data port in the same round
// trip: "SIZE" and "PASV" leave together and the next store goes straight to STOR. A refused
// PASV, or any other command before the next store, leaves that store to ask for its own port.

struct AheadCase {
    const char* name;
    bool passive;
    bool refusePasvAhead;
    bool folderBetween;
    QStringList wire;
    friend void PrintTo(const AheadCase& c, std::ostream* os) { *os << c.name; }
};

class FtpPassiveAhead : public ScriptedFtpTest, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(FtpPassiveAhead, TheSizeCheckAsksForTheNextDataPort)
{
    const AheadCase& c = GetParam();
    ftp.Options.Passive = c.passive;
    server.answerAlways("SIZE", Answer::reply("213 8192"));
    connectQuietly();
    const QByteArray first = patternBytes(8192, 1);
    const QByteArray second = patternBytes(8192, 2);

    ftp.Put(localFile(QStringLiteral("a.bin"), first), QStringLiteral("a.bin"));
    if (c.refusePasvAhead)
        server.answer("PASV", Answer::reply("500 Not now."));
    EXPECT_EQ(ftp.Size(QStringLiteral("a.bin")), 8192);
    if (c.folderBetween)
        ftp.ChangeDir(QStringLiteral("other"));
    ftp.Put(localFile(QStringLiteral("b.bin"), second), QStringLiteral("b.bin"));

    EXPECT_EQ(commandsAfterLogIn(), c.wire);
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[0].data, first);
    EXPECT_EQ(uploads[1].data, second);
    EXPECT_TRUE(uploads[1].complete);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpPassiveAhead,
    ::testing::Values(
        AheadCase{"Passive", true, false, false,
                  {"PASV", "STOR a.bin", "SIZE a.bin", "PASV", "STOR b.bin"}},
        AheadCase{"PassiveAheadRefused", true, true, false,
                  {"PASV", "STOR a.bin", "SIZE a.bin", "PASV", "PASV", "STOR b.bin"}},
        AheadCase{"AnotherCommandBetween", true, false, true,
                  {"PASV", "STOR a.bin", "SIZE a.bin", "PASV", "CWD other", "PASV", "STOR b.bin"}},
        AheadCase{"ActiveAsksNothingAhead", false, false, false,
                  {"PORT *", "STOR a.bin", "SIZE a.bin", "PORT *", "STOR b.bin"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
