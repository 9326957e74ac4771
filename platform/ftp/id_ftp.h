#pragma once
// The FTP client the send run uses, itself the run's UploadTransport: a fixed wire dialogue,
// status texts, observer calls and failure messages that the status log and the run rely on.
// Built in layers: a byte stream, plain or TLS (ByteStream); line I/O (ControlConnection);
// command and (multi-line) reply with a reply-code check that raises the family's exception
// (FtpDialogue, id_exception.h); and on top the session (FtpSession), the data connection
// (DataConnection) made in active or passive mode (ActiveOpener, PassiveOpener), the store
// (FtpStore) and the check of stored copies (FtpCheck). Each part is handed the client's options
// (ftp::ClientOptions, the Options member) and the observer it reports to.
//
// Guarantees:
// - Every operation is a blocking call on the calling thread; the observer is called on that
//   thread from inside the operations, never from inside the network machinery. A stop comes
//   from any thread, the observer's calls too, through RequestStop().
// - Every wait (name lookup + connect, each reply, each accept, each data write) has a deadline
//   and runs in slices of at most 100 ms, checking between them whether a stop was asked for
//   (RequestStop: an abort during a data transfer, otherwise once its grace ran out). A passed
//   deadline
//   raises EIdTimeout ("Connect timed out.", "Read timed out.", "Write timed out."); an active
//   data connection that does not come in time is no failure but the cue for passive mode.
// - Data connections start in active mode (PORT; EPRT over IPv6) unless Options.Passive is set. When
//   active mode fails for a store (PORT/EPRT refused, STOR answered 425, or no data connection
//   from the server within a short wait) the client reports "Switching to passive mode." and
//   stores the same file again in passive mode (PASV; EPSV over IPv6), and keeps passive mode
//   for the rest of the connection. An active data connection is accepted only from the
//   address of the server's end of the control connection (a stranger is closed, reported by a
//   status line, and the wait goes on); a passive one goes to that same address, whatever
//   address the 227 reply names. File bytes are written only after the 125/150 reply.
// - A plain STOR may go out before the answer it would wait for (with its PORT once the server
//   took a PORT on this connection; before the passive data connection is made), its replies
//   read in order; a server that does not take that gets the one-at-a-time dialogue (ftp_store.h).
// - A command argument holding CR, LF or NUL is refused before anything is sent. Arguments go
//   out through the Windows-1251 codec (UTF-8 after "OPTS UTF8 ON" when Options.Utf8 is set), and a
//   remote name or folder that Windows-1251 cannot write is refused (EIdUnencodableName).
//   Replies come in through the Windows-1251 codec.
// - The password never appears in a status text or in a message.
// - When the control connection fails (closed by the server, a socket error, a passed deadline,
//   an invalid reply) outside Connect, the client closes it and reports "Disconnected."; later
//   commands on it raise "Disconnected.", and Connected() answers false. A connection that was
//   never opened or was disconnected raises "Not Connected".
#include "platform/ftp/client_options.h"
#include "platform/ftp/file_checksum.h"
#include "platform/transport/id_exception.h"
#include "platform/transport/transfer_status.h"
#include "platform/transport/upload_transport.h"
#include "platform/files/files.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class TIdFTP : public UploadTransport {
public:
    TIdFTP();
    ~TIdFTP();
    TIdFTP(const TIdFTP&) = delete;
    TIdFTP& operator=(const TIdFTP&) = delete;

    // Read by the operations when they need them; connectAndLogIn() sets the log-in's.
    ftp::ClientOptions Options;

    // The observer every status, the transfer's progress and the trust question go to; none:
    // they go nowhere and an unknown server is refused.
    void setObserver(TransportObserver* observer) override;

    // True while the control connection is open. Notices a connection the server has closed:
    // then reports "Disconnected." once and answers false.
    bool Connected();

    // Resolves ("Resolving hostname <host>." unless numeric), connects ("Connecting to <address>.",
    // "Connected."), reads the greeting (220), logs in ("USER", 230 or 331; "PASS" only after 331,
    // 230), sends "TYPE I" (200) and "SYST" (200, 215, 500), with Utf8 "OPTS UTF8 ON" (any
    // reply), reports "Connection established". Starts in the mode Options.Passive gives. A
    // RequestStop() asked for earlier, not forgotten (ForgetStop()) and not acted on by an
    // operation yet ends it at its first wait.
    // On any failure, from a bad host text to a refused SYST: reports "Disconnecting.",
    // closes, reports "Disconnected.", then raises. Raises EIdAlreadyConnected when connected.
    // "ftpes://": after the greeting "Negotiating TLS.", "AUTH TLS" (234, anything else raises
    // EIdTlsNotOffered: never a plain log-in), the TLS handshake, the certificate check (trusted
    // authority and host name or address, or the trusted Fingerprint; EIdTlsCertificateRejected
    // before the user name is sent; a certificate that fails the checks and is trusted by no
    // option goes to the observer's trustUnknownServer()), "TLS established (<version>).", the
    // log-in inside TLS, then "PBSZ 0" and "PROT P" (200); every data connection then runs in TLS too, resuming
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
    // (200), "STOR <name>" or "STOU" for an empty name (125 or 150), accepts the data
    // connection, transferBegun(size) once, writes pieces of at most 32768 bytes with
    // transferProgress(bytes so far) after each, ends its side of the data connection and waits
    // until the server shows it took the file's end (it closes the data connection or answers;
    // Options.DataEndTimeout, more for a large file), closes the data connection, "Transfer
    // complete", then the final reply: 225, 226, 250 return; 426 or 450
    // wait briefly for one more reply (225 or 226; a later one is skipped when it comes),
    // report "Transfer aborted" and return; anything else raises. "Transfer complete" is
    // reported on every way out after "Starting FTP transfer". When the data part fails (other
    // than by a stop) the final reply is still read, to keep the dialogue in step for the next
    // command, and the data part's failure is raised. A server that did not show it took the
    // file's end in time is not waited for: "Read timed out." and the connection is closed, as
    // when the final reply does not come within the read deadline.
    // In active mode the server has 10 s to answer PORT/EPRT, and 10 s from the store command to
    // connect or to answer; when it does neither (a firewall swallows its connection), the listener is closed, the server
    // gets 2 s to answer, the connection is made anew when it does not, and the file goes in
    // passive mode.
    // restartAt > 0: "Resuming transfer at <N> bytes" after "Starting FTP transfer", "REST <N>"
    // (350) before the store command; where REST is refused, "SIZE <name>" and "APPE <name>"
    // only when the server's copy holds exactly N bytes. The file is read from offset N,
    // transferBegun gets the whole size and transferProgress positions in the whole file. The resume gives
    // way to a whole store in the same call ("Resuming refused; storing the whole file.", then
    // a fresh data connection and "STOR <name>" from byte 0, progress counting from 0) when the
    // server answers the STOR after REST or the APPE with any 4xx or 5xx but 425, or when its
    // copy does not end at N; and ("The local file has changed since the broken store; storing
    // the whole file.") when `resumeStamp` is given and the opened file's size or modification
    // time differs from it, checked when the file is opened and again just before the first
    // resumed byte goes out. LastResumeRefused() then answers true.
    // An empty name (STOU) never resumes; an offset past the local file's end raises "No data
    // to read." before anything is reported.
    void Put(const QString& localPath, const QString& remoteName, qint64 restartAt = 0,
             const std::optional<LocalFileStamp>& resumeStamp = std::nullopt);

    // The file position the last Put's data writes reached (restartAt + bytes written on the
    // data connection), also after Put raised.
    qint64 LastPosition() const;

    // Checking a stored copy by its checksum.
    // The checksum Options.ChecksumWhileSending asked the last Put to compute, after the file
    // went whole from its first byte (nothing otherwise).
    std::optional<FileChecksum> LastChecksum() const;
    // The checksum the server can tell of a stored file, found once per connection: "FEAT"
    // (211; any other answer: none), whose "HASH <algorithms>" line or X command lines (XSHA256,
    // XSHA512, XSHA1, XMD5) say what it offers; HASH before the X commands, SHA-256 before
    // SHA-512, SHA-1 and MD5. Where HASH's current algorithm (marked '*') is not the one chosen,
    // "OPTS HASH <algorithm>" (200; otherwise the current one, or the X commands). Nothing when
    // the server offers none.
    std::optional<ftp::ChecksumMethod> ChecksumMethod();
    // "HASH <name>" (213 "<algorithm> 0-<end> <hex> <name>") or "<X command> <name>" (250
    // "<hex>"). The reply may take Options.ReadTimeout plus the size at 50 MB/s and is ended by a stop
    // as any wait is; a server silent past that makes the connection anew in the same folder
    // ("The server did not tell the file's checksum in time; ...", then Disconnect's and
    // Connect's statuses and CWD): NoAnswer. A refusal, or a reply that is not a checksum of the
    // method's algorithm: NotTold. A method that no longer holds on this connection (made anew
    // since) is asked again first.
    RemoteChecksum ServerChecksum(const QString& remoteName, const ftp::ChecksumMethod& method, qint64 size);

    // Safe from any thread: the stop button of a run working on another thread. The operation
    // running now (or the next one) acts on it within one wait slice, on its own thread. During
    // a data transfer it aborts: "ABOR" goes out at once (its reply and the store's are left
    // unread), the data connection closes, and the store fails with "Connection Closed
    // Gracefully."; the control connection stays open. Otherwise the wait now running, and every
    // later wait of this connection, may last at most Options.InterruptGrace more; a wait that
    // has not ended by then closes the connection ("Disconnected.") and raises
    // EIdConnClosedGracefully. A server that answers within the grace is not disturbed. Cleared
    // by ForgetStop(); an abort ends only the operation it hit.
    void RequestStop();

    // Forgets every stop asked for so far: a run of operations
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

    // True when the data connections of this connection go in passive mode: Options.Passive was set,
    // or active mode failed once (refused PORT or EPRT, 425, no data connection in time).
    bool InPassiveMode() const;

    // The run's transport: the operations above under the interface's names.
    // connectAndLogIn sets Options' log-in, mode, TLS trust and names from `login` (the
    // deadlines and the grace stay) and connects; computeChecksums asks ChecksumMethod() and
    // sets Options.ChecksumWhileSending to its algorithm.
    void connectAndLogIn(const ServerLogin& login) override;
    bool connected() override { return Connected(); }
    void changeFolder(const QString& folder) override { ChangeDir(folder); }
    qint64 remoteSize(const QString& remoteName) override { return Size(remoteName); }
    void store(const QString& localPath, const QString& remoteName, qint64 restartAt,
               const std::optional<LocalFileStamp>& resumeStamp) override
    {
        Put(localPath, remoteName, restartAt, resumeStamp);
    }
    qint64 lastPosition() const override { return LastPosition(); }
    // The bytes written to the data connection: those the store counts anyway.
    qint64 lastPositionSent() const override { return LastPosition(); }
    bool lastStoreCutShort() const override { return LastTransferAborted(); }
    bool lastResumeRefused() const override { return LastResumeRefused(); }
    QString lastStoredName() const override { return LastStoredName(); }
    bool computeChecksums(bool wanted) override;
    std::optional<FileChecksum> lastChecksum() const override { return LastChecksum(); }
    RemoteChecksum remoteChecksum(const QString& remoteName, qint64 size) override;
    bool inPassiveMode() const override { return InPassiveMode(); }
    void disconnect() override { Disconnect(); }
    void requestStop() override { RequestStop(); }
    void forgetStop() override { ForgetStop(); }

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
