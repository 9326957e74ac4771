#!/usr/bin/python3
"""A pyftpdlib FTP server for the integration tests and the benchmark.

Listens on 127.0.0.1 at a port the system picks and prints "PORT <n>" on stdout once it
accepts connections. Run it with Debian's /usr/bin/python3, which has python3-pyftpdlib; without
the module it prints "MISSING <what>" instead and ends.

  --root DIR          folder served as "/" (must exist); its "upload" subfolder is created
  --no-guest          no "Anonymous" account (by default "Anonymous" / "Guestpass" may write)
  --user NAME --password PW
                      one more account with write access to the root
  --refuse FOLDER     a folder under the root that exists but that no account may enter
                      (repeatable)
  --address ADDR      the address to listen on (default 127.0.0.1; "::1" for IPv6)
  --no-active         refuse PORT and EPRT, as a server that cannot connect back does
  --max-connections-per-client N
                      refuse ("421") a connection from an address that already holds N
                      (default 0: no limit)
"""
import argparse
import logging
import os
import sys

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as error:
    print("MISSING %s (Debian package python3-pyftpdlib)" % error, flush=True)
    sys.exit(1)

WRITE_PERMS = "elradfmwMT"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--no-guest", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--no-active", action="store_true")
    # PORT may name any address, not only the client's own.
    parser.add_argument("--any-port-address", action="store_true")
    parser.add_argument("--max-connections-per-client", type=int, default=0)
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    os.makedirs(os.path.join(root, "upload"), exist_ok=True)

    authorizer = DummyAuthorizer()
    users = []
    if not args.no_guest:
        authorizer.add_user("Anonymous", "Guestpass", root, perm=WRITE_PERMS)
        users.append("Anonymous")
    if args.user:
        authorizer.add_user(args.user, args.password, root, perm=WRITE_PERMS)
        users.append(args.user)
    for folder in args.refuse:
        path = os.path.join(root, folder)
        os.makedirs(path, exist_ok=True)
        for user in users:
            authorizer.override_perm(user, path, perm="", recursive=True)

    class Handler(FTPHandler):
        def ftp_PORT(self, line):
            if args.no_active:
                self.respond("500 Active mode is disabled on this server.")
            else:
                FTPHandler.ftp_PORT(self, line)

        def ftp_EPRT(self, line):
            if args.no_active:
                self.respond("500 Active mode is disabled on this server.")
            else:
                FTPHandler.ftp_EPRT(self, line)

    handler = Handler
    handler.permit_foreign_addresses = args.any_port_address
    handler.authorizer = authorizer
    handler.banner = "pyftpdlib ready."
    # A wrong password is answered at once instead of after the default three seconds.
    handler.auth_failed_timeout = 0
    # Names arrive in Windows-1251: keep their bytes instead of replacing what is not UTF-8.
    handler.unicode_errors = "surrogateescape"

    logging.basicConfig(level=logging.ERROR)
    server = FTPServer((args.address, 0), handler)
    server.max_cons_per_ip = args.max_connections_per_client
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
