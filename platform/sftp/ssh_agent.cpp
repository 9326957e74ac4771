/*
 * Speaks the SSH agent's request-and-answer protocol over a non-blocking unix socket. A request is
 * built as a byte array, sent with a length in front, and answered by one message framed the same
 * way, which a bounds-checked reader then takes apart. The socket calls hand over to the caller's
 * wait whenever they cannot go on, so an exception from it passes straight up through the
 * exchange. A connection must have succeeded before keys are listed or data is signed, and each
 * exchange must finish before the next, as answers are matched to requests by order alone.
 */
#include "platform/sftp/ssh_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sftp {

namespace {

// OpenSSH's agent protocol (draft-miller-ssh-agent).
constexpr char kFailure = 5;
constexpr char kRequestIdentities = 11;
constexpr char kIdentitiesAnswer = 12;
constexpr char kSignRequest = 13;
constexpr char kSignResponse = 14;
constexpr quint32 kRsaSha2_256 = 2;
constexpr quint32 kRsaSha2_512 = 4;
// OpenSSH's own bound on an agent message.
constexpr quint32 kMaxMessage = 256 * 1024;

// Writes the most significant byte first, whatever the host's byte order: 258 becomes 00 00 01 02.
void putUint32(QByteArray& out, quint32 value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    out.append(bytes, 4);
}

void putString(QByteArray& out, const QByteArray& value)
{
    putUint32(out, static_cast<quint32>(value.size()));
    out.append(value);
}

// Reads SSH's wire types from a message; a read past its end fails.
class Reader {
public:
    // Keeps a reference, not a copy, so the bytes must outlive the reader.
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}
    bool uint32(quint32& value)
    {
        if (bytes_.size() - at_ < 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.constData() + at_);
        value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        at_ += 4;
        return true;
    }
    bool byte(char& value)
    {
        if (at_ >= bytes_.size())
            return false;
        value = bytes_[at_++];
        return true;
    }
    bool string(QByteArray& value)
    {
        quint32 length = 0;
        // Comparing what is left as a 64-bit value keeps a huge announced length from wrapping;
        // with 10 bytes left, a length of 11 fails and nothing is copied.
        if (!uint32(length) || quint64(bytes_.size() - at_) < length)
            return false;
        value = bytes_.mid(at_, length);
        at_ += length;
        return true;
    }

private:
    const QByteArray& bytes_;
    qsizetype at_ = 0;
};

} // namespace

SshAgent::~SshAgent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SshAgent::connect(const QByteArray& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, which leaves room for the terminating
    // zero that the zeroed address supplies.
    if (socketPath.isEmpty() || static_cast<std::size_t>(socketPath.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    for (;;) {
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        // A full backlog: the agent does not take connections now.
        if (errno == EAGAIN || errno == EINTR) {
            // There is no descriptor event to wait for here, so this only pauses; the loop ends by
            // the wait raising if the agent never takes the connection.
            wait_(-1, 0);
            continue;
        }
        return false;
    }
}

void SshAgent::writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // whole program.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            wait_(fd_, POLLOUT);
        } else {
            throw AgentFailure("the SSH agent's socket failed");
        }
    }
}

void SshAgent::readExactly(char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            // Zero bytes means end of stream, even in the middle of a message, so a partial answer
            // is never returned.
            throw AgentFailure("the SSH agent closed its socket");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            wait_(fd_, POLLIN);
        } else {
            throw AgentFailure("the SSH agent's socket failed");
        }
    }
}

QByteArray SshAgent::exchange(const QByteArray& request)
{
    QByteArray framed;
    // The frame is itself a wire string: the one-byte key list request goes out as 00 00 00 01 0b.
    putString(framed, request);
    writeAll(framed.constData(), static_cast<std::size_t>(framed.size()));
    char length[4];
    readExactly(length, sizeof length);
    quint32 size = 0;
    Reader(QByteArray(length, 4)).uint32(size);
    // Checked before the allocation, so the agent's length cannot ask for more than kMaxMessage
    // bytes.
    if (size == 0 || size > kMaxMessage)
        throw AgentFailure("the SSH agent's answer has no valid length");
    QByteArray answer(static_cast<qsizetype>(size), Qt::Uninitialized);
    readExactly(answer.data(), size);
    return answer;
}

std::vector<QByteArray> SshAgent::identities()
{
    const QByteArray answer = exchange(QByteArray(1, kRequestIdentities));
    Reader reader(answer);
    char type = 0;
    quint32 count = 0;
    // An empty message or a plain refusal counts as holding no keys, while any other unexpected
    // answer raises.
    if (!reader.byte(type) || type == kFailure)
        return {};
    if (type != kIdentitiesAnswer || !reader.uint32(count))
        throw AgentFailure("the SSH agent's list of keys is not readable");
    std::vector<QByteArray> keys;
    // The count is not used to reserve memory; one larger than the message holds ends in a failed
    // read.
    for (quint32 i = 0; i < count; ++i) {
        QByteArray blob;
        QByteArray comment;
        if (!reader.string(blob) || !reader.string(comment))
            throw AgentFailure("the SSH agent's list of keys is not readable");
        keys.push_back(blob);
    }
    return keys;
}

std::optional<QByteArray> SshAgent::sign(const QByteArray& keyBlob, const QByteArray& data, const QByteArray& algorithm)
{
    QByteArray request(1, kSignRequest);
    putString(request, keyBlob);
    putString(request, data);
    // The flags choose the hash for RSA keys: "rsa-sha2-512" sends 4, and "ssh-ed25519" sends 0.
    putUint32(request, algorithm == "rsa-sha2-256" ? kRsaSha2_256 : algorithm == "rsa-sha2-512" ? kRsaSha2_512 : 0);
    const QByteArray answer = exchange(request);
    Reader reader(answer);
    char type = 0;
    QByteArray blob;
    if (!reader.byte(type) || type != kSignResponse || !reader.string(blob))
        return std::nullopt;
    Reader signature(blob);
    QByteArray name;
    QByteArray bytes;
    // The blob nests two strings, the algorithm's name and the raw signature. An agent may
    // disregard the flags and sign by another algorithm, which the name reveals.
    if (!signature.string(name) || !signature.string(bytes) || name != algorithm)
        return std::nullopt;
    return bytes;
}

// The reads follow the wire order, and the earlier fields are read only to reach the name; one
// that does not fit stops the chain.
QByteArray signedAlgorithm(const QByteArray& data)
{
    Reader reader(data);
    QByteArray sessionId, user, service, method, algorithm;
    char type = 0;
    char hasSignature = 0;
    if (reader.string(sessionId) && reader.byte(type) && reader.string(user) && reader.string(service)
        && reader.string(method) && reader.byte(hasSignature) && reader.string(algorithm))
        return algorithm;
    return {};
}

} // namespace sftp
