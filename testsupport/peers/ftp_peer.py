#!/usr/bin/python3
"""FTP server for tests: pyftpdlib on 127.0.0.1. One user whose home DIR is
read-only except its folder "upload". With --passive-address the PASV replies
name that address instead of the server's own.
"""
import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--passive-address", default="")
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO)
    upload = os.path.join(args.dir, "upload")
    os.makedirs(upload, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.dir, perm="elr")
    authorizer.override_perm(args.user, upload, perm="elrw")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    if args.passive_address:
        Handler.masquerade_address = args.passive_address
    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
