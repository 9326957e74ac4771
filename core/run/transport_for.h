#pragma once
// How the window finds the transports for a run: given the server text as typed and a connection's
// number (0 for the first, up to 7 for a run on several connections), a transport of its own that
// speaks that server's protocol. The program's set-up makes the transports and this choice
// and hands it to the windows, so neither the windows nor the run link a protocol's code; tests
// hand a fake. The transport it gives outlives every run that uses it; the same number gives the
// same transport.
#include "platform/transport/upload_transport.h"

#include <QString>

#include <functional>

using TransportFor = std::function<UploadTransport&(const QString& server, int connection)>;
