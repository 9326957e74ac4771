#pragma once
// The status texts both transports, FTP and SFTP, report to their observer
// (TransportObserver::status), named once. The status log translates some of them by exact
// comparison and the send run tests the last one it saw, so the transports, the log and the run
// all use these names and the compiler checks the contract. Header only, and free of everything
// but QtCore, so that code which does not link a transport can use it.
#include <QLatin1String>
#include <QString>

namespace ftp_status {

// Reported by Connect.
inline constexpr QLatin1String kConnected{"Connected."};
inline constexpr QLatin1String kConnectionEstablished{"Connection established"};
// Reported by Put.
inline constexpr QLatin1String kStartingTransfer{"Starting FTP transfer"};
inline constexpr QLatin1String kTransferComplete{"Transfer complete"};
inline constexpr QLatin1String kTransferAborted{"Transfer aborted"};
// Reported by Disconnect, a failed Connect and a lost connection.
inline constexpr QLatin1String kDisconnecting{"Disconnecting."};
inline constexpr QLatin1String kDisconnected{"Disconnected."};

// Reported by Put when the data connection needs another way (active mode failed, a PASV
// reply named another host, a stranger connected to the data port, a missing data connection).
inline constexpr QLatin1String kSwitchingToPassive{"Switching to passive mode."};
inline constexpr QLatin1String kReconnectingForData{
    "The server did not open the data connection and did not answer; reconnecting."};

// Reported after a store when the server did not tell the stored file's checksum within the
// wait allowed for it: the connection is made anew and the file goes without its check.
inline constexpr QLatin1String kChecksumNotInTime{
    "The server did not tell the file's checksum in time; the file is not checked. Reconnecting."};

// Reported by Put when a broken store cannot go on where it stopped and the whole file is
// stored at once instead: the server refused to resume (or its copy does not end at the
// offset), or the local file is no longer the one whose first part the server holds.
inline constexpr QLatin1String kResumingRefused{"Resuming refused; storing the whole file."};
inline constexpr QLatin1String kLocalFileChanged{
    "The local file has changed since the broken store; storing the whole file."};

// Texts with a variable part.
inline QString resolving(const QString& host) { return QStringLiteral("Resolving hostname %1.").arg(host); }
inline QString connecting(const QString& address) { return QStringLiteral("Connecting to %1.").arg(address); }

inline QString resumingAt(qint64 offset) { return QStringLiteral("Resuming transfer at %1 bytes").arg(offset); }
inline QString ignoringPassiveAddress(const QString& address)
{
    return QStringLiteral("Ignoring the address %1 in the PASV reply; using the server's own address.").arg(address);
}
inline QString refusedDataConnection(const QString& address)
{
    return QStringLiteral("Refused a data connection from %1: only the server's own address may connect.").arg(address);
}

} // namespace ftp_status
