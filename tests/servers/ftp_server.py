"""FTP server for the tests, on 127.0.0.1 with a port chosen by the system.

Prints "PORT <n>" on stdout once it listens, or "ERROR <text>" and exits non-zero. It ends when
its standard input closes, so it never outlives the test process that started it.

With --report-to <port> it speaks over a connection to 127.0.0.1:<port> instead of its standard
streams (a Windows test process under Wine cannot hand its pipes to a host program): the same
lines go there, and it ends when that connection closes.
"""

import argparse
import logging
import os
import socket
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--log", default="")
    parser.add_argument("--report-to", type=int, default=0)
    args = parser.parse_args()

    if args.report_to:
        link = socket.create_connection(("127.0.0.1", args.report_to))

        def report(line):
            link.sendall((line + "\n").encode())

        def wait_for_parent():
            try:
                while link.recv(4096):
                    pass
            except OSError:
                pass
    else:
        def report(line):
            print(line, flush=True)

        def wait_for_parent():
            sys.stdin.read()

    try:
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import FTPServer
    except ImportError as error:
        report("ERROR pyftpdlib is not installed (%s)" % error)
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
        report("ERROR cannot listen: %s" % error)
        return 4

    def watch_parent():
        wait_for_parent()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    report("PORT %d" % server.address[1])
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
