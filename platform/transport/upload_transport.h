#pragma once
// What the send run drives to get files onto a server, whatever the protocol: log in, change
// into the folder, ask a file's size, store a local file (whole or from an offset), disconnect.
// The FTP client implements it (TIdFTP).
//
// Every operation blocks on the calling thread (the run's worker thread) and every wait in it
// has a deadline. Failures raise TransportError, whose Message() is the exact text the log shows;
// a local file that cannot be opened raises EFOpenError. The observer is called on the calling
// thread, from inside the operations.
#include "platform/files/files.h"
#include "platform/transport/transfer_status.h"
#include "platform/transport/transport_error.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Who logs in where, and how the connection behaves.
struct ServerLogin {
    QString server;        // as typed: host, host:port, [v6]:port, with an optional scheme
    QString user;
    QString password;
    bool passive = false;  // data connections in passive mode from the start
    bool utf8 = false;     // names and folders in UTF-8
    QString fingerprint;   // a trusted certificate's SHA-256 (TLS); empty: none
    // Servers trusted by the user although they could not be checked: the server's trust key
    // (transport::trustKey(): "host:port", "[v6 address]:port") to its fingerprint ("AB:CD:..."
    // for a TLS certificate, "SHA256:..." for an SSH host key). Those remembered in setup.ini and
    // those trusted for the current run.
    QMap<QString, QString> trustedServers;
};

// One reason a TLS certificate fails the usual checks.
struct CertificateProblem {
    enum class Kind {
        SelfSigned,        // the certificate signs itself
        SelfSignedInChain, // its chain ends in a certificate no trusted authority signed
        UnknownIssuer,     // its issuer is not known here
        Untrusted,         // its authority is not trusted for this use
        Expired,
        NotYetValid,
        OtherChainError,   // any other fault of the chain
        WrongAddress,      // not valid for the numeric address connected to
        WrongHostName,     // not valid for the host name connected to
    };
    Kind kind = Kind::OtherChainError;
    // The TLS library's own words for a fault of the chain; the address or the host name as
    // typed for the other two.
    QString detail;
    bool operator==(const CertificateProblem&) const = default;
};

// What the user is shown of a certificate besides its fingerprint.
struct CertificateFacts {
    QString subject;      // distinguished names in RFC 2253's form
    QString issuer;
    QDateTime validFrom;  // UTC; invalid when the certificate's time cannot be read
    QDateTime validTo;
};

// A server whose certificate or host key could not be checked and is trusted by no setting. The
// question put to the user words these facts itself.
struct UnknownServer {
    enum class Key { TlsCertificate, SshHostKey };
    Key key = Key::TlsCertificate;
    QString server;        // its trust key (transport::trustKey()): "host:port" or "[v6 address]:port"
    QString fingerprint;   // "AB:CD:..." (SHA-256 of the certificate) or "SHA256:..." (OpenSSH's form)
    QString reason;        // why it could not be checked, as the rejection line gives it
    QString keyType;       // a host key's type ("ssh-ed25519")
    QList<CertificateProblem> problems;  // a certificate's reasons, one each
    CertificateFacts certificate;
};

enum class TrustAnswer { Refuse, ThisRun, Remember };

// A checksum of a file's bytes: the algorithm as FTP's HASH names it ("SHA-256", "SHA-512",
// "SHA-1", "MD5") and the digest in lower-case hex.
struct FileChecksum {
    QString algorithm;
    QString hex;

    friend bool operator==(const FileChecksum&, const FileChecksum&) = default;
};

// What the server told of a stored copy's checksum.
struct RemoteChecksum {
    enum class Outcome {
        Told,     // `checksum` holds it
        NotTold,  // refused, or answered with something that is not a checksum of the algorithm
        NoAnswer, // silent past the wait for it: the connection was made anew, in the same folder
    };
    Outcome outcome = Outcome::NotTold;
    FileChecksum checksum;
};

// What a transport reports while it works.
class TransportObserver {
public:
    virtual ~TransportObserver() = default;
    // A step of the dialogue: its kind and the status text (transfer_status_texts.h).
    virtual void status(TIdStatus kind, const QString& text) = 0;
    // A store's data begins to flow: the whole file's size.
    virtual void transferBegun(qint64 size) = 0;
    // Bytes handed to the connection so far, as a position in the whole file; every 32 KiB.
    virtual void transferProgress(qint64 position) = 0;
    // Before anything secret is sent: whether to go on with a server that could not be checked.
    // Refuse makes the transport raise a TransportError whose serverRefused() is true.
    virtual TrustAnswer trustUnknownServer(const UnknownServer& server) = 0;
};

class UploadTransport {
public:
    virtual ~UploadTransport() = default;

    virtual void setObserver(TransportObserver* observer) = 0;

    // Connects and logs in. A stop asked for since forgetStop() that no operation has acted on
    // ends the attempt at its first wait.
    virtual void connectAndLogIn(const ServerLogin& login) = 0;
    // True while the connection is open; notices one the server has closed.
    virtual bool connected() = 0;
    virtual void changeFolder(const QString& folder) = 0;
    // The size of a file in the current folder, or -1 when the server does not tell it.
    virtual qint64 remoteSize(const QString& remoteName) = 0;
    // Stores the local file under `remoteName` in the current folder (an empty name: a name the
    // server makes unique). restartAt > 0 goes on with a broken store from that byte; it is
    // given up for a whole store when the server refuses or `resumeStamp` (the file as it was
    // when the broken store began) no longer matches the file.
    virtual void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
                       const std::optional<LocalFileStamp>& resumeStamp) = 0;
    // How the last store went, also after it raised: the file position its writes reached;
    // the file position up to which it handed bytes to the server, arrived or not (the server's
    // copy can hold no more of them; a resume may go on from anywhere below); whether the
    // server said it was cut short (FTP 426 or 450: the file did not arrive whole although the
    // store returned); whether it was asked to resume and stored the whole file.
    virtual qint64 lastPosition() const = 0;
    virtual qint64 lastPositionSent() const = 0;
    virtual bool lastStoreCutShort() const = 0;
    virtual bool lastResumeRefused() const = 0;
    // The name the last store with an empty remote name was stored under, where the server
    // told it; empty otherwise.
    virtual QString lastStoredName() const = 0;
    // Checking a stored copy. Before a store: whether the stores from now on compute a checksum
    // of the bytes they send that the server can tell of its copy too (false when not `wanted`,
    // and when the server offers none; asking it is part of the call).
    virtual bool computeChecksums(bool wanted) = 0;
    // The checksum the last store computed, when it sent the whole file from its first byte.
    virtual std::optional<FileChecksum> lastChecksum() const = 0;
    // After a store: the server's checksum of the file, by the last store's algorithm. A large
    // file may keep the server busy: the wait allows the read deadline plus `size` at 50 MB/s.
    virtual RemoteChecksum remoteChecksum(const QString& remoteName, qint64 size) = 0;
    // True when this connection's data connections go in passive mode (asked or fallen back to).
    virtual bool inPassiveMode() const = 0;
    virtual void disconnect() = 0;

    // Safe from any thread. The operation running now (or the next one) sees it within 100 ms:
    // a data transfer under way is aborted, any other wait is given a short grace to end and is
    // then cut off with the connection. Kept until forgetStop(): a stop asked for between two
    // operations ends the next one, a connection attempt too.
    virtual void requestStop() = 0;
    // Forgets every stop asked for so far. A send run calls it as it begins, so that a stop that
    // came after an earlier run's last operation does not end this run's connection.
    virtual void forgetStop() = 0;
};
