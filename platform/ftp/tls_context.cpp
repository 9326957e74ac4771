#include "platform/ftp/tls_context.h"

#include "platform/ftp/tls_certificate_check.h"

#include "platform/transport/id_exception.h"
#include "platform/transport/socket_failure.h"
#include "platform/ftp/tls_errors.h"

#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <ctime>

#ifdef Q_OS_WIN
#include "platform/windows_api.h"
#include <wincrypt.h>
#endif

#include <algorithm>
#include <chrono>

using namespace ftp;

namespace {

// How many ready handlers one operation runs before it waits in slices (TlsChannel::run).
constexpr int kReadyHandlersAtOnce = 64;

// How long a channel being destroyed waits for a cancelled operation to finish.
constexpr auto kDrainLimit = std::chrono::seconds(5);

#ifdef Q_OS_WIN
// OpenSSL does not read the Windows certificate stores: copy the trusted roots into the context.
void addWindowsRoots(SSL_CTX* context)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    PCCERT_CONTEXT entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) {
        const unsigned char* bytes = entry->pbCertEncoded;
        if (X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(entry->cbCertEncoded))) {
            X509_STORE_add_cert(trusted, certificate);
            X509_free(certificate);
        }
    }
    CertCloseStore(store, 0);
}
#endif

// OpenSSL's short reason ("wrong version number") without the library's name.
QString tlsReason(const asio::error_code& error)
{
    if (error.category() == asio::error::get_ssl_category()) {
        if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(error.value())))
            return QString::fromLatin1(reason);
    }
    return QString::fromStdString(error.message());
}

bool isClosedByPeer(const asio::error_code& error)
{
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated
        || error == asio::error::connection_reset;
}

// The socket was closed or cancelled under the operation: an abort.
bool isCancelled(const asio::error_code& error)
{
    return error == asio::error::operation_aborted || error == asio::error::bad_descriptor;
}

[[noreturn]] void raiseStreamFailure(const asio::error_code& error)
{
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated || isCancelled(error))
        throw EIdConnClosedGracefully();
    if (error.category() == asio::error::get_ssl_category())
        throw EIdTlsStreamError(tlsReason(error));
    transport::raiseSocketFailure(error);
    throw EIdConnClosedGracefully(); // not reached: transport::raiseSocketFailure always raises
}

// Where an SSL_CTX keeps a pointer to its TlsContext.
int contextIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Where an SSL of a data connection carries its mark (TlsContext::markDataConnection).
int dataConnectionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

TlsContext::TlsContext() : context_(asio::ssl::context::tls_client)
{
    SSL_CTX* native = context_.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    context_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    // Every session the server hands out comes to onNewSession; nothing outlives this context.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_ex_data(native, contextIndex(), this); // (the app data slot belongs to Asio)
    SSL_CTX_sess_set_new_cb(native, &TlsContext::onNewSession);
#ifdef Q_OS_WIN
    addWindowsRoots(native);
#else
    asio::error_code ignored; // without trusted authorities every chain fails, with its reason
    context_.set_default_verify_paths(ignored);
#endif
}

TlsContext::~TlsContext()
{
    // A connection that outlives this object keeps the SSL_CTX alive: it must not call back here.
    SSL_CTX_set_ex_data(context_.native_handle(), contextIndex(), nullptr);
    if (newest_)
        SSL_SESSION_free(newest_);
}

void TlsContext::markDataConnection(SSL* ssl)
{
    SSL_set_ex_data(ssl, dataConnectionIndex(), ssl); // any non-null value
}

int TlsContext::onNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    // A data connection's session is not the control connection's: proftpd refuses it, and one
    // from a data connection whose certificate fails the comparison must never be offered.
    if (!self || SSL_get_ex_data(ssl, dataConnectionIndex()) != nullptr)
        return 0; // not kept: OpenSSL frees it
    // Only the newest is ever offered.
    if (self->newest_)
        SSL_SESSION_free(self->newest_);
    self->newest_ = session;
    return 1; // the session is ours now
}

bool TlsContext::offerSession(SSL* ssl)
{
    if (!newest_)
        return false;
    // A copy: OpenSSL marks a TLS 1.3 session it has resumed as used up, and the control
    // connection's ticket must stay on offer for every later data connection.
    SSL_SESSION* copy = SSL_SESSION_dup(newest_);
    if (!copy)
        return false;
    SSL_set_session(ssl, copy);
    SSL_SESSION_free(copy);
    return true;
}

TlsChannel::TlsChannel(TlsContext& context, asio::ip::tcp::socket& socket, SlicedIo& io, const QString& serverName)
    : context_(context), io_(io), socket_(socket), stream_(socket, context.native())
{
    if (!serverName.isEmpty() && !isNumericAddress(serverName)) {
        QByteArray ace = QUrl::toAce(serverName);
        if (ace.isEmpty())
            ace = serverName.toUtf8();
        SSL_set_tlsext_host_name(stream_.native_handle(), ace.constData());
    }
    // Every certificate passes the handshake; the first problem is kept for the verdict, which
    // is made before anything else is sent (checkServerCertificate).
    stream_.set_verify_mode(asio::ssl::verify_peer);
    stream_.set_verify_callback([this](bool preverified, asio::ssl::verify_context& context) {
        if (!preverified && chainError_ == X509_V_OK)
            chainError_ = X509_STORE_CTX_get_error(context.native_handle());
        return true;
    });
}

TlsChannel::~TlsChannel()
{
    if (pending_ > 0) {
        asio::error_code ignored;
        socket_.close(ignored);
        drain();
    }
}

void TlsChannel::reuseSessionOf(const TlsChannel& control)
{
    TlsContext::markDataConnection(stream_.native_handle());
    if (context_.offerSession(stream_.native_handle()))
        return;
    SSL_SESSION* session = SSL_get1_session(control.stream_.native_handle());
    if (session) {
        SSL_set_session(stream_.native_handle(), session);
        SSL_SESSION_free(session);
    }
}

namespace {

// The completion handler of one channel operation: counts it as finished and hands the result
// to SlicedIo (whose generation check drops completions of operations given up earlier).
struct Completion {
    int* pending;
    std::size_t* transferred;
    SlicedIo* io;
    SlicedIo::Handler done;
    unsigned generation;

    void operator()(const asio::error_code& error) const { (*this)(error, 0); }
    void operator()(const asio::error_code& error, std::size_t bytes) const
    {
        --*pending;
        if (io->isCurrent(generation))
            *transferred = bytes;
        done(error);
    }
};

} // namespace

template <typename Start>
asio::error_code TlsChannel::run(Start start, SlicedIo::Clock::time_point deadline, bool* finished)
{
    transferred_ = 0;
    const SlicedIo::Handler done = io_.arm();
    ++pending_;
    start(Completion{&pending_, &transferred_, &io_, done, io_.generation()});

    // A write the kernel takes at once completes in a few ready handlers: run them without
    // going through a slice (and its stop check) for every TLS record. Bounded: a server that
    // keeps sending records that carry no data (tickets, key updates, empty records) would
    // otherwise keep handlers ready for ever, and the deadline and the stop button, which
    // the sliced wait below checks, would never be reached.
    asio::io_context& context = io_.context();
    if (context.stopped())
        context.restart();
    for (int ready = 0; ready < kReadyHandlersAtOnce && pending_ > 0 && context.poll_one() > 0; ++ready) {
    }

    const SlicedIo::Outcome outcome = io_.wait(deadline);
    *finished = outcome == SlicedIo::Outcome::Completed;
    if (!*finished) {
        asio::error_code ignored;
        socket_.cancel(ignored);
        drain();
        if (outcome == SlicedIo::Outcome::Aborted)
            throw EIdConnClosedGracefully();
        return asio::error::timed_out;
    }
    return io_.result();
}

void TlsChannel::drain()
{
    asio::io_context& context = io_.context();
    const auto giveUp = SlicedIo::Clock::now() + kDrainLimit;
    while (pending_ > 0 && SlicedIo::Clock::now() < giveUp) {
        if (context.stopped())
            context.restart();
        context.run_one_for(SlicedIo::kSlice);
    }
}

void TlsChannel::handshake(SlicedIo::Clock::time_point deadline, bool dataConnection)
{
    bool finished = false;
    const asio::error_code error = run(
        [this](Completion done) { stream_.async_handshake(asio::ssl::stream_base::client, std::move(done)); },
        deadline, &finished);
    if (!finished)
        throw EIdTlsTimeout();
    if (!error) {
        if (chainError_ == X509_V_OK)
            chainError_ = SSL_get_verify_result(stream_.native_handle());
        return;
    }
    if (isCancelled(error))
        throw EIdConnClosedGracefully();
    if (isClosedByPeer(error))
        throw EIdTlsHandshakeFailed(dataConnection, QStringLiteral("the server closed the connection"));
    if (error.category() == asio::error::get_ssl_category())
        throw EIdTlsHandshakeFailed(dataConnection, tlsReason(error));
    transport::raiseSocketFailure(error);
}

void TlsChannel::writeAll(const char* data, std::size_t size, SlicedIo::Clock::time_point deadline)
{
    bool finished = false;
    const asio::error_code error = run(
        [this, data, size](Completion done) { asio::async_write(stream_, asio::buffer(data, size), std::move(done)); },
        deadline, &finished);
    if (!finished)
        throw EIdWriteTimeout();
    if (error)
        raiseStreamFailure(error);
}

std::size_t TlsChannel::readSome(char* buffer, std::size_t capacity, SlicedIo::Clock::time_point deadline)
{
    bool finished = false;
    const asio::error_code error = run(
        [this, buffer, capacity](Completion done) {
            stream_.async_read_some(asio::buffer(buffer, capacity), std::move(done));
        },
        deadline, &finished);
    if (!finished)
        throw EIdReadTimeout();
    if (error)
        raiseStreamFailure(error);
    return transferred_;
}

bool TlsChannel::shutdown(SlicedIo::Clock::time_point deadline)
{
    bool finished = false; // its error does not matter: the connection is closed next
    try {
        run([this](Completion done) { stream_.async_shutdown(std::move(done)); }, deadline, &finished);
    } catch (const EIdException&) {
        // Aborted: the connection is being closed anyway.
    }
    return finished;
}

bool TlsChannel::writeNow(const char* data, std::size_t size)
{
    if (pending_ > 0)
        return false;
    asio::error_code error;
    const std::size_t written = asio::write(stream_, asio::buffer(data, size), error);
    return !error && written == size;
}

X509* TlsChannel::peerCertificate() const
{
    return SSL_get0_peer_certificate(stream_.native_handle());
}

QByteArray TlsChannel::peerFingerprint() const
{
    X509* certificate = peerCertificate();
    if (!certificate)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QString TlsChannel::protocol() const
{
    return QString::fromLatin1(SSL_get_version(stream_.native_handle()));
}
