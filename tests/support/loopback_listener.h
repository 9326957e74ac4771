#pragma once
// A listening socket for the tests' in-process peers (silent_tls_server.h,
// key_update_flood_server.h).
#include <QtGlobal>

// A socket listening on 127.0.0.1 at a port the system picks (close-on-exec), its port in
// *port. Throws std::runtime_error when it cannot.
int listenOnLoopback(quint16* port);
