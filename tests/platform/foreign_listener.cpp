#include "foreign_listener.h"

#include "unprivileged_child.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reports: kListening once, then kConnection per accepted connection and kData followed by one
// received byte per byte.
constexpr char kListening = 'L';
constexpr char kFailed = 'F';
constexpr char kConnection = 'C';
constexpr char kData = 'D';
constexpr int kMaxClients = 8;
constexpr int kReadyDeadlineMs = 10000;

void report(int fd, char what)
{
    while (::write(fd, &what, 1) < 0 && errno == EINTR) {
    }
}

// The child's life; only calls that are safe after fork() in a threaded process.
[[noreturn]] void serve(const sockaddr_un& address, int control, int reportTo)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (!becomeUnprivileged() || listener < 0
        || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 8) != 0) {
        report(reportTo, kFailed);
        ::_exit(1);
    }
    report(reportTo, kListening);
    pollfd fds[2 + kMaxClients];
    int count = 2;
    fds[0] = {control, POLLIN, 0};
    fds[1] = {listener, POLLIN, 0};
    // Once the test has closed its end, what is already waiting is still taken and reported,
    // then the child ends.
    bool ending = false;
    for (;;) {
        const int ready = ::poll(fds, static_cast<nfds_t>(count), ending ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(1);
        }
        if (ready == 0 && ending)
            ::_exit(0);
        if (fds[0].revents != 0) {
            ending = true;
            fds[0].fd = -1;  // poll() passes over a negative descriptor
        }
        if ((fds[1].revents & POLLIN) != 0 && count < 2 + kMaxClients) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0) {
                report(reportTo, kConnection);
                fds[count++] = {client, POLLIN, 0};
            }
        }
        for (int i = 2; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            char bytes[256];
            const ssize_t got = ::read(fds[i].fd, bytes, sizeof bytes);
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i] = fds[--count];
                --i;
                continue;
            }
            for (ssize_t b = 0; b < got; ++b) {
                report(reportTo, kData);
                report(reportTo, bytes[b]);
            }
        }
    }
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd one{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&one, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

} // namespace

ForeignListener::ForeignListener(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (static_cast<size_t>(encoded.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    int control[2];
    int reports[2];
    if (::pipe2(control, O_CLOEXEC) != 0)
        return;
    if (::pipe2(reports, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(control[1]);
        ::close(reports[0]);
        serve(address, control[0], reports[1]);
    }
    ::close(control[0]);
    ::close(reports[1]);
    control_ = control[1];
    report_ = reports[0];
    if (child_ < 0)
        return;
    char first = 0;
    listening_ = waitReadable(report_, kReadyDeadlineMs) && ::read(report_, &first, 1) == 1 && first == kListening;
}

ForeignListener::~ForeignListener()
{
    stop();
}

ForeignListener::Seen ForeignListener::stop()
{
    Seen seen;
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (child_ > 0) {
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    if (report_ < 0)
        return seen;
    // The child has ended: everything it reported is in the pipe.
    QByteArray reports;
    char bytes[256];
    ssize_t got = 0;
    while ((got = ::read(report_, bytes, sizeof bytes)) > 0)
        reports.append(bytes, got);
    ::close(report_);
    report_ = -1;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        if (reports[i] == kConnection)
            ++seen.connections;
        else if (reports[i] == kData && i + 1 < reports.size())
            seen.received += reports[++i];
    }
    return seen;
}
