#pragma once
// The FTP client the send run uses: a fixed wire dialogue, status texts, callbacks and failure
// messages that the status log and the run rely on. Built in layers: a byte stream, plain or
// TLS (ByteStream); line I/O (ControlConnection); command and (multi-line) reply with a
// reply-code check that raises the family's exception (FtpDialogue, id_exception.h); and on top
// the session (FtpSession), the data connection (DataConnection) and the store (FtpStore).
//
// Guarantees:
// - Every operation is a blocking call on the calling thread; the callbacks run on that thread
//   from inside the operations, never from inside the network machinery, so they may call
//   Abort() and Interrupt(). Another thread stops an operation with RequestStop() only.
// - Every wait (name lookup + connect, each reply, each accept, each data write) has a deadline
//   and runs in slices of at most 100 ms, checking between them whether a stop was asked for
//   (RequestStop, Abort, an Interrupt whose grace ran out). A passed deadline
//   raises EIdTimeout ("Connect timed out.", "Read timed out.", "Write timed out."); an active
//   data connection that does not come in time is no failure but the cue for passive mode.
// - Data connections start in active mode (PORT; EPRT over IPv6) unless Passive is set. When
//   active mode fails for a store (PORT/EPRT refused, STOR answered 425, or no data connection
//   from the server within a short wait) the client reports "Switching to passive mode." and
//   stores the same file again in passive mode (PASV; EPSV over IPv6), and keeps passive mode
//   for the rest of the connection. An active data connection is accepted only from the
//   address of the server's end of the control connection (a stranger is closed, reported by a
//   status line, and the wait goes on); a passive one goes to that same address, whatever
//   address the 227 reply names. File bytes are written only after the 125/150 reply.
// - A command argument holding CR, LF or NUL is refused before anything is sent. Arguments go
//   out through the Windows-1251 codec (UTF-8 after "OPTS UTF8 ON" when Utf8 is set), and a
//   remote name or folder that Windows-1251 cannot write is refused (EIdUnencodableName).
//   Replies come in through the Windows-1251 codec.
// - Interrupt() bounds every running and later wait of the connection to InterruptGrace: the
//   stop button outside a data transfer.
// - The password never appears in a status text or in a message.
// - When the control connection fails (closed by the server, a socket error, a passed deadline,
//   an invalid reply) outside Connect, the client closes it and reports "Disconnected."; later
//   commands on it raise "Disconnected.", and Connected() answers false. A connection that was
//   never opened or was disconnected raises "Not Connected".
#include "platform/ftp/file_checksum.h"
#include "platform/ftp/id_exception.h"
#include "platform/transport/transfer_status.h"
#include "platform/transport/upload_transport.h"
#include "platform/files/files.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TIdFTP {
public:
    TIdFTP();
    ~TIdFTP();
    TIdFTP(const TIdFTP&) = delete;
    TIdFTP& operator=(const TIdFTP&) = delete;

    // As typed: "host", "host:port", "[v6addr]:port", a bare IPv6 address (port from Port).
    // "ftpes://" before any of these: FTP over TLS (see Connect); "ftp://": the plain dialogue.
    QString Host;
    quint16 Port = 21; // used when Host carries no port
    QString Username, Password;
    // True: every store of a connection opens its data connection in passive mode from the
    // start. Read by Connect(); the client itself switches to passive after an active failure.
    bool Passive = false;
    // True: "OPTS UTF8 ON" after the log-in; remote names and CWD folders then go out in UTF-8
    // and only CR, LF and NUL make a name unsendable.
    bool Utf8 = false;
    // How long an Interrupt() lets a wait go on before it closes the connection.
    std::chrono::milliseconds InterruptGrace{2000};
    // TLS only: the SHA-256 fingerprint of a certificate the user trusts although it fails the
    // usual checks (self-signed, another name): hex bytes, colons optional, any case.
    QString Fingerprint;
    // TLS only: servers the user trusts although their certificates fail the usual checks, by
    // their trust keys (transport::trustKey(): "host:port", "[v6 address]:port") to a
    // fingerprint like Fingerprint's; and who is asked about a certificate that fails them while
    // nothing here or in Fingerprint is set for the server (none: it is refused). A server set to another fingerprint is refused.
    QMap<QString, QString> TrustedServers;
    std::function<TrustAnswer(const UnknownServer& server)> OnUnknownServer;
    // A value of zero or less counts as 60 s: no wait is unbounded. In active mode the wait for
    // the server's data connection is at most 10 s (then passive mode takes over).
    std::chrono::milliseconds ConnectTimeout{60000}, ReadTimeout{60000}, AcceptTimeout{60000}, WriteTimeout{60000};

    std::function<void(TIdFTP* sender, TIdStatus status, const QString& text)> OnStatus;
    std::function<void(TIdFTP* sender, TWorkMode mode, qint64 workCountMax)> OnWorkBegin;
    std::function<void(TIdFTP* sender, TWorkMode mode, qint64 workCount)> OnWork;
    // Called with the verb of each command (never its argument) just before it is sent; a
    // deadline changed here holds from that command's reply on. Tests give one step its own
    // deadline this way.
    std::function<void(const QString& verb)> OnCommand;

    // True while the control connection is open. Notices a connection the server has closed:
    // then reports "Disconnected." once and answers false.
    bool Connected();

    // Resolves ("Resolving hostname <host>." unless numeric), connects ("Connecting to <address>.",
    // "Connected."), reads the greeting (220), logs in ("USER", 230 or 331; "PASS" only after 331,
    // 230), sends "TYPE I" (200) and "SYST" (200, 215, 500), with Utf8 "OPTS UTF8 ON" (any
    // reply), reports "Connection established". Starts in the mode Passive gives. A stop asked
    // for earlier and not forgotten (ForgetStop()) ends it: a RequestStop() that no operation
    // acted on yet at its first wait, an Interrupt() when its grace has run out.
    // On any failure, from a bad host text to a refused SYST: reports "Disconnecting.",
    // closes, reports "Disconnected.", then raises. Raises EIdAlreadyConnected when connected.
    // "ftpes://": after the greeting "Negotiating TLS.", "AUTH TLS" (234, anything else raises
    // EIdTlsNotOffered: never a plain log-in), the TLS handshake, the certificate check (trusted
    // authority and host name or address, or the trusted Fingerprint; EIdTlsCertificateRejected
    // before the user name is sent), "TLS established (<version>).", the log-in inside TLS,
    // then "PBSZ 0" and "PROT P" (200); every data connection then runs in TLS too, resuming
    // the control connection's session (tls_errors.h has the texts).
    void Connect();

    // "Disconnecting.", closes every connection without sending QUIT (after TLS's closing
    // alert, waiting at most 2 s for the server's), "Disconnected.".
    void Disconnect();

    // "CWD <folder>" (200 or 250).
    void ChangeDir(const QString& folder);

    // "SIZE <name>": the size from a 213 reply, or -1 when the server refuses it or the reply
    // is not a number. Raises only on connection failures (and unsendable names).
    qint64 Size(const QString& remoteName);

    // Stores the local file: opens it (EFOpenError when it cannot, EIdNotRegularFile for a pipe
    // or device, before anything is reported), "Starting FTP transfer", "PORT h1,h2,h3,h4,p1,p2"
    // (200), "STOR <name>" or "STOU" for an empty name or "APPE <name>" when appending (125 or
    // 150), accepts the data connection, OnWorkBegin(wmWrite, size) once, writes pieces of at
    // most 32768 bytes with OnWork(wmWrite, bytes so far) after each, closes the data
    // connection, "Transfer complete", then the final reply: 225, 226, 250 return; 426 or 450
    // wait briefly for one more reply (225 or 226; a later one is skipped when it comes),
    // report "Transfer aborted" and return; anything else raises. "Transfer complete" is
    // reported on every way out after "Starting FTP transfer". When the data part fails (other
    // than by Abort) the final reply is still read, to keep the dialogue in step for the next
    // command, and the data part's failure is raised.
    // In active mode the server has 10 s to answer PORT/EPRT, and 10 s from the store command to
    // connect or to answer; when it does neither (a firewall swallows its connection), the listener is closed, the server
    // gets 2 s to answer, the connection is made anew when it does not, and the file goes in
    // passive mode.
    // restartAt > 0: "Resuming transfer at <N> bytes" after "Starting FTP transfer", "REST <N>"
    // (350) before the store command; where REST is refused, "SIZE <name>" and "APPE <name>"
    // only when the server's copy holds exactly N bytes. The file is read from offset N,
    // OnWorkBegin gets the whole size and OnWork positions in the whole file. The resume gives
    // way to a whole store in the same call ("Resuming refused; storing the whole file.", then
    // a fresh data connection and "STOR <name>" from byte 0, OnWork counting from 0) when the
    // server answers the STOR after REST or the APPE with any 4xx or 5xx but 425, or when its
    // copy does not end at N; and ("The local file has changed since the broken store; storing
    // the whole file.") when `resumeStamp` is given and the opened file's size or modification
    // time differs from it, checked when the file is opened and again just before the first
    // resumed byte goes out. LastResumeRefused() then answers true.
    // With append, APPE goes on without REST; an empty name (STOU) never resumes; an offset
    // past the local file's end raises "No data to read." before anything is reported.
    void Put(const QString& localPath, const QString& remoteName, bool append = false, qint64 restartAt = 0,
             const std::optional<LocalFileStamp>& resumeStamp = std::nullopt);

    // The file position the last Put's data writes reached (restartAt + bytes written on the
    // data connection), also after Put raised.
    qint64 LastPosition() const;

    // Checking a stored copy by its checksum.
    // Set: every Put that sends the whole file from its first byte computes this checksum of the
    // bytes it writes, which LastChecksum() gives after the file went whole (nothing otherwise).
    std::optional<ftp::ChecksumAlgorithm> ChecksumWhileSending;
    std::optional<FileChecksum> LastChecksum() const;
    // The checksum the server can tell of a stored file, found once per connection: "FEAT"
    // (211; any other answer: none), whose "HASH <algorithms>" line or X command lines (XSHA256,
    // XSHA512, XSHA1, XMD5) say what it offers; HASH before the X commands, SHA-256 before
    // SHA-512, SHA-1 and MD5. Where HASH's current algorithm (marked '*') is not the one chosen,
    // "OPTS HASH <algorithm>" (200; otherwise the current one, or the X commands). Nothing when
    // the server offers none.
    std::optional<ftp::ChecksumMethod> ChecksumMethod();
    // "HASH <name>" (213 "<algorithm> 0-<end> <hex> <name>") or "<X command> <name>" (250
    // "<hex>"). The reply may take ReadTimeout plus the size at 50 MB/s and is ended by a stop
    // as any wait is; a server silent past that makes the connection anew in the same folder
    // ("The server did not tell the file's checksum in time; ...", then Disconnect's and
    // Connect's statuses and CWD): NoAnswer. A refusal, or a reply that is not a checksum of the
    // method's algorithm: NotTold. A method that no longer holds on this connection (made anew
    // since) is asked again first.
    RemoteChecksum ServerChecksum(const QString& remoteName, const ftp::ChecksumMethod& method, qint64 size);

    // Safe from any callback, and a no-op when nothing runs: sends "ABOR" when the
    // control connection is open, closes the data connection. The running operation fails at
    // its next step with "Connection Closed Gracefully."; replies to the store and to ABOR are
    // left unread.
    void Abort();

    // The stop button outside a data transfer; safe from any callback. The wait now
    // running, and every later wait of this connection, may last at most InterruptGrace more;
    // a wait that has not ended by then closes the connection ("Disconnected.") and raises
    // EIdConnClosedGracefully. A server that answers within the grace is not disturbed.
    // Cleared by ForgetStop().
    void Interrupt();

    // Safe from any thread: the stop button of a run working on another thread. The operation
    // running now (or the next one) acts on it within one wait slice, on its own thread: during
    // a data transfer as Abort(), otherwise as Interrupt(). Cleared by ForgetStop().
    void RequestStop();

    // Forgets every stop asked for so far (RequestStop, Interrupt, Abort): a run of operations
    // begins that an earlier one's stop must not end.
    void ForgetStop();

    // True when the last Put returned after a final reply 426 or 450 ("Transfer aborted"): the
    // server says the transfer was cut short although Put returned normally.
    bool LastTransferAborted() const;

    // True when the last Put was asked to resume and stored the whole file instead.
    bool LastResumeRefused() const;

    // The name the server chose for the last Put with an empty remote name (STOU), when one of
    // its replies said it: "FILE: <name>" in the go-ahead, or "(unique file name:<name>)" in the
    // final reply (ftp::parseStoredName). Empty otherwise.
    QString LastStoredName() const;

    // True when the data connections of this connection go in passive mode: Passive was set,
    // or active mode failed once (refused PORT or EPRT, 425, no data connection in time).
    bool InPassiveMode() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
