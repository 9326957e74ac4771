#!/usr/bin/python3
"""A pyftpdlib FTP server that requires TLS, for the FTP-over-TLS tests.

Listens on 127.0.0.1 at a port the system picks and prints "PORT <n>" on stdout once it
accepts connections. Run it with Debian's /usr/bin/python3 (python3-pyftpdlib and
python3-openssl); without them it prints "MISSING <what>" instead and ends. Every command it receives is logged on stderr as "<- COMMAND" (PASS with its
argument hidden), which the tests read as the recording of the dialogue.

  --root DIR          folder served as "/" (must exist); its "upload" subfolder is created
  --cert FILE         the server's certificate (PEM)
  --key FILE          its private key (PEM)

"Anonymous" / "Guestpass" may write. AUTH TLS is required before USER and PASS, and PROT P
before PORT or PASV.
"""
import argparse
import logging
import os
import sys

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    # Defined only where python3-openssl is installed.
    from pyftpdlib.handlers import TLS_FTPHandler
    from pyftpdlib.log import config_logging
    from pyftpdlib.servers import FTPServer
except ImportError as error:
    print("MISSING %s (Debian packages python3-pyftpdlib, python3-openssl)" % error, flush=True)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    os.makedirs(os.path.join(root, "upload"), exist_ok=True)

    authorizer = DummyAuthorizer()
    authorizer.add_user("Anonymous", "Guestpass", root, perm="elradfmwMT")

    handler = TLS_FTPHandler
    handler.authorizer = authorizer
    handler.banner = "pyftpdlib TLS ready."
    handler.certfile = args.cert
    handler.keyfile = args.key
    handler.tls_control_required = True
    handler.tls_data_required = True
    handler.auth_failed_timeout = 0
    handler.unicode_errors = "surrogateescape"

    # Debug level: every received command is logged (the server's own set-up would keep
    # only the info level).
    config_logging(level=logging.DEBUG)
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
