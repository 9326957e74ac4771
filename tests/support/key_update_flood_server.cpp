/*
 * Plays the server side of one connection on its own thread: greeting, AUTH TLS, handshake, then
 * batches of key updates until stop_, the time limit or a failed connection ends them. OpenSSL
 * reads from the socket but writes into a memory buffer, so nothing it produces reaches the client
 * until flush() passes it to sendAll(). The accepted socket is non-blocking, and the helpers wait
 * in short polls instead. The atomics stop_, backedUp_ and keyUpdates_ are what the test's thread
 * and the serving thread exchange while both run.
 */
#include "support/key_update_flood_server.h"

#include "support/loopback_listener.h"

#include <QByteArray>

#include <openssl/pem.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

KeyUpdateFloodServer::KeyUpdateFloodServer(const TestCertificate& certificate)
{
    context_ = SSL_CTX_new(TLS_server_method());
    const X509Ptr x509 = certificate.x509();
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.constData(), static_cast<int>(certificate.keyPem.size()));
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);
    // The chain stops at the first null or failed step. TLS 1.3 is the minimum because key updates
    // do not exist in earlier versions: an older handshake would succeed and leave nothing to
    // flood with.
    const bool ready = context_ && x509 && key && SSL_CTX_use_certificate(context_, x509.get()) == 1
        && SSL_CTX_use_PrivateKey(context_, key) == 1 && SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION) == 1;
    // The context keeps its own reference to the key, so this one is given up whether or not the
    // setup worked.
    EVP_PKEY_free(key);
    if (!ready) {
        // The destructor does not run for a constructor that throws, so the context is freed here.
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot set up the server's TLS context");
    }
    listenFd_ = listenOnLoopback(&port_);
    // Last, because serve() uses context_ and listenFd_ at once. The socket already listens, so a
    // client may connect before the thread gets to accept.
    thread_ = std::thread([this] { serve(); });
}

KeyUpdateFloodServer::~KeyUpdateFloodServer()
{
    stop_ = true;
    // The thread uses the listening socket and the context, so both outlive it.
    thread_.join();
    ::close(listenFd_);
    SSL_CTX_free(context_);
}

// Waits 20 ms at most, so that a loop around it can look at stop_ in between. A hang-up or socket
// error also counts as ready; the read that follows reports it.
bool KeyUpdateFloodServer::waitFor(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 20) > 0;
}

// Empties the socket. True means nothing is left for now and the connection stands; false means
// the client closed it or the read failed. The bytes bypass OpenSSL, so after this the TLS session
// can only be written to.
bool KeyUpdateFloodServer::discardInput(int fd)
{
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got == 0)
            return false;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool KeyUpdateFloodServer::sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        if (stop_)
            return false;
        // May take only part: of 10000 bytes it may accept 4000, and the loop goes on with the
        // other 6000. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits for input as well as for room: a client stuck writing its answers would not
            // read, and neither side would move on.
            pollfd p{fd, POLLOUT | POLLIN, 0};
            if (::poll(&p, 1, 20) == 0)
                backedUp_ = true;
            if ((p.revents & POLLIN) && !discardInput(fd))
                return false;
        } else {
            return false; // the client closed the connection
        }
    }
    return true;
}

bool KeyUpdateFloodServer::flush(int fd, BIO* written)
{
    char chunk[1 << 16];
    int got;
    // An empty memory buffer gives a result below 1, so having nothing to send counts as success.
    while ((got = BIO_read(written, chunk, sizeof chunk)) > 0) {
        if (!sendAll(fd, chunk, static_cast<std::size_t>(got)))
            return false;
    }
    return true;
}

bool KeyUpdateFloodServer::acceptTls(int fd, SSL* ssl, BIO* written)
{
    for (;;) {
        const int result = SSL_accept(ssl);
        // Sent before the result is looked at: the client needs these bytes after an unfinished
        // step as much as after the last one.
        if (!flush(fd, written))
            return false;
        if (result == 1)
            return true;
        // Writes into memory do not wait, so missing input is the one reason to try again.
        if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ)
            return false;
        while (!stop_ && !waitFor(fd, POLLIN)) {
        }
        if (stop_)
            return false;
    }
}

void KeyUpdateFloodServer::serve()
{
    while (!stop_ && !waitFor(listenFd_, POLLIN)) {
    }
    if (stop_)
        return;
    // sendAll() and discardInput() rely on EAGAIN, and an accepted socket does not inherit the
    // listener's flags on Linux.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // A small send buffer: the flood backs up after a few thousand updates, not after the
    // megabytes a loopback socket takes, which a busy machine is slow to make.
    const int sendBuffer = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const char greeting[] = "220 Ready.\r\n";
    QByteArray input;
    // The size without the terminating zero: 12 of the array's 13 bytes.
    bool asked = sendAll(fd, greeting, sizeof greeting - 1);
    // The command may arrive in pieces, so the input is gathered and searched as a whole.
    while (asked && !input.contains("AUTH TLS\r\n")) {
        if (stop_ || !waitFor(fd, POLLIN))
            continue;
        char chunk[256];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            asked = false;
        else
            input.append(chunk, static_cast<int>(got));
    }
    const char go[] = "234 Go ahead.\r\n";
    SSL* ssl = SSL_new(context_);
    BIO* written = BIO_new(BIO_s_mem());
    // The session takes over both buffers and frees them in SSL_free(). BIO_NOCLOSE leaves the
    // descriptor out of that, so it is closed separately at the end.
    SSL_set_bio(ssl, BIO_new_socket(fd, BIO_NOCLOSE), written);
    if (asked && sendAll(fd, go, sizeof go - 1) && acceptTls(fd, ssl, written)) {
        const auto until = std::chrono::steady_clock::now() + kFloodLimit;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            bool made = true;
            // SSL_key_update() only schedules the message and SSL_do_handshake() writes it, so the
            // two go in pairs; 256 pairs fill the buffer before one flush.
            for (int i = 0; made && i < kUpdatesPerBatch; ++i)
                made = SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(ssl) == 1;
            if (!made || !flush(fd, written) || !discardInput(fd))
                break;
            // Counted once the whole batch is sent, so the count moves in steps of 256: after
            // three batches it is 768.
            keyUpdates_ += kUpdatesPerBatch;
        }
    }
    SSL_free(ssl);
    ::close(fd);
}
