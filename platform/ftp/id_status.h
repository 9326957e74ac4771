#pragma once
// The kinds of status the FTP client reports through TIdFTP::OnStatus, and the directions of a
// transfer reported through OnWorkBegin / OnWork. The names are those of the original component,
// so the status log can be written against them unchanged.

enum TIdStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    ftpTransfer,
    ftpReady,
    ftpAborted,
};

enum TWorkMode {
    wmRead,
    wmWrite,
};
