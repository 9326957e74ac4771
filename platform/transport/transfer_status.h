#pragma once
// The kinds of status a transport reports through TransportObserver::status(). The status log
// translates by these kinds and the texts that come with them.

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
