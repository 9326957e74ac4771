#pragma once
// How the window finds the transport for a run: given the server text as typed, the transport
// that speaks that server's protocol. The program's set-up makes the transports and this choice
// and hands it to the windows, so neither the windows nor the run link a protocol's code; tests
// hand a fake. The transport it gives outlives every run that uses it.
#include "platform/transport/upload_transport.h"

#include <QString>

#include <functional>

using TransportFor = std::function<UploadTransport&(const QString& server)>;
