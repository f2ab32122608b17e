#!/usr/bin/python3
"""A small FTP server for Telvir's integration tests, on loopback only.

scripts/services.sh starts the shared one (127.0.0.1:2100, user telvir,
root /tmp/telvir-services/ftproot). A test that needs to stop and restart
a server of its own starts a private instance:

    /usr/bin/python3 scripts/ftpserver.py --port 2121 --root /tmp/x \
        --user telvir --password telvir-test

A lost reply is played with --swallow VERB[:N] (repeatable): the server
carries out the first N (default 1) VERB commands, e.g. STOR or RNTO, but
never sends their final reply, so the client times out.

Run it with Debian's /usr/bin/python3: it needs python3-pyftpdlib.
It exits cleanly on SIGTERM or SIGINT.
"""

import argparse
import logging
import os
import signal
import sys

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:  # pragma: no cover - depends on the machine
    sys.stderr.write("ftpserver.py: pyftpdlib is missing; install python3-pyftpdlib "
                     "and run this script with /usr/bin/python3\n")
    sys.exit(3)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=2100, help="control port (default 2100)")
    p.add_argument("--root", default="/tmp/telvir-services/ftproot", help="the user's home folder")
    p.add_argument("--user", default="telvir")
    p.add_argument("--password", default="telvir-test")
    p.add_argument("--passive-ports", default="",
                   help="passive port range FIRST-LAST (default: any free port on the same address)")
    p.add_argument("--pidfile", default="", help="write the process id to this file")
    p.add_argument("--quiet", action="store_true", help="log warnings only")
    p.add_argument("--swallow", action="append", default=[], metavar="VERB[:N]",
                   help="carry out the first N (default 1) VERB commands without replying")
    return p.parse_args(argv)


def parse_swallow(switches):
    """{"STOR": 1, ...} from ["STOR", "RNTO:2", ...]."""
    counts = {}
    for switch in switches:
        verb, _, n = switch.partition(":")
        counts[verb.upper()] = counts.get(verb.upper(), 0) + (int(n) if n else 1)
    return counts


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=logging.WARNING if args.quiet else logging.INFO,
                        format="%(asctime)s ftpserver[%(process)d] %(message)s")

    os.makedirs(args.root, exist_ok=True)
    # The server asks for its working folder on every change of folder; one
    # that vanished (a deleted checkout it was started from) would fail every
    # later command.
    os.chdir("/")
    authorizer = DummyAuthorizer()
    # e,l,r: change folder, list, read; a,d,f,m,w: append, delete, rename,
    # make folder, write; M,T: change mode, change modification time.
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elradfmwMT")

    swallow = parse_swallow(args.swallow)

    class Handler(FTPHandler):
        # This session's command whose final reply is still to come.
        _pending_verb = None

        def pre_process_command(self, line, cmd, arg):
            self._pending_verb = cmd
            FTPHandler.pre_process_command(self, line, cmd, arg)

        def respond(self, resp, *args, **kwargs):
            verb = self._pending_verb
            # A 1xx reply is preliminary (STOR's "150"): the final one follows.
            if verb and not resp.startswith("1"):
                self._pending_verb = None
                if swallow.get(verb, 0) > 0:
                    swallow[verb] -= 1
                    logging.warning("swallowed the reply to %s: %s", verb, resp)
                    self._last_response = resp
                    return
            FTPHandler.respond(self, resp, *args, **kwargs)

    Handler.authorizer = authorizer
    Handler.banner = "Telvir test FTP server ready."
    Handler.permit_foreign_addresses = False
    if args.passive_ports:
        first, last = (int(x) for x in args.passive_ports.split("-", 1))
        Handler.passive_ports = range(first, last + 1)

    server = FTPServer((args.host, args.port), Handler)
    server.max_cons = 64
    server.max_cons_per_ip = 0

    def stop(_signum, _frame):
        server.close_all()
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    if args.pidfile:
        with open(args.pidfile, "w") as f:
            f.write("%d\n" % os.getpid())
    try:
        server.serve_forever(handle_exit=False)
    finally:
        if args.pidfile:
            try:
                os.unlink(args.pidfile)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
