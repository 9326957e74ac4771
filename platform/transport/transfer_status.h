#pragma once
// The kinds of status the FTP client reports through TIdFTP::OnStatus, and the directions of a
// transfer reported through OnWorkBegin / OnWork. The status log translates by these kinds and
// the texts that come with them.

enum TIdStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    ftpTransfer,
    ftpReady,
    ftpAborted,
    hsStatusText, // any other step worth a log line (the TLS steps)
};

// Stores only ever write.
enum TWorkMode {
    wmWrite,
};
