#pragma once
// The failures a transport reports (TransportError) are declared with the other errors, in
// platform/errors/transport_error.h; this header gives them to the transport's own headers.
#include "platform/errors/transport_error.h"
