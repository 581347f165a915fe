"""FTP server for the tests, on 127.0.0.1 with a port chosen by the system.

Prints "PORT <n>" on stdout once it listens, or "ERROR <text>" and exits non-zero. It ends when
its standard input closes, so it never outlives the test process that started it.
"""

import argparse
import logging
import os
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--log", default="")
    args = parser.parse_args()

    try:
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import FTPServer
    except ImportError as error:
        print("ERROR pyftpdlib is not installed (%s)" % error, flush=True)
        return 3

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.INFO)
    else:
        logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.anonymous:
        authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "kal test ftp ready"
    # Passive data connections are opened on the control connection's own address, 127.0.0.1,
    # with ports the system picks.
    Handler.permit_foreign_addresses = False
    # Tests try wrong passwords on purpose; the default pause after a failed login only slows them.
    Handler.auth_failed_timeout = 0

    try:
        server = FTPServer(("127.0.0.1", 0), Handler)
    except OSError as error:
        print("ERROR cannot listen: %s" % error, flush=True)
        return 4

    def watch_parent():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
