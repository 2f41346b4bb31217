#!/usr/bin/python3
"""Mail server for tests: aiosmtpd on 127.0.0.1 with AUTH LOGIN (challenges
"Username:" and "Password:"), no TLS.

Output under DIR:
  sessionN.raw            every byte a client sent in session N, as it came off
                          the wire (aiosmtpd itself is lenient about line ends)
  messageN/mail_from      envelope sender of accepted message N
  messageN/rcpt_tos       accepted recipients, one a line
  messageN/login          the login the session authenticated with (empty: none)
  messageN/text           the decoded text/plain part
  messageN/attachments/F  the decoded body of each part named F

Recipients in the domain given by --refuse-domain get 550.
"""
import argparse
import asyncio
import email
import email.policy
import os
import signal

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

args = None
counters = {"session": 0, "message": 0}


class RecordingSMTP(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def connection_made(self, transport):
        counters["session"] += 1
        path = os.path.join(args.dir, "session%d.raw" % counters["session"])
        self._raw = open(path, "wb")
        super().connection_made(transport)

    def data_received(self, data):
        self._raw.write(data)
        self._raw.flush()
        super().data_received(data)

    def connection_lost(self, exc):
        self._raw.close()
        super().connection_lost(exc)


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    # handled=False: aiosmtpd itself answers 535 to a failed login.
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() if ok else None)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if args.refuse_domain and address.lower().endswith("@" + args.refuse_domain):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        counters["message"] += 1
        folder = os.path.join(args.dir, "message%d" % counters["message"])
        os.makedirs(os.path.join(folder, "attachments"))

        # Whole files only: a test polling for a name never reads it half written.
        def write(name, data):
            path = os.path.join(folder, name)
            with open(path + ".part", "wb") as f:
                f.write(data)
            os.replace(path + ".part", path)

        write("mail_from", envelope.mail_from.encode())
        write("rcpt_tos", "".join(a + "\n" for a in envelope.rcpt_tos).encode())
        write("login", (session.auth_data or "").encode() if session.authenticated else b"")
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_param("name")
            if name:
                write(os.path.join("attachments", os.path.basename(name)), part.get_payload(decode=True))
            elif part.get_content_type() == "text/plain":
                write("text", part.get_payload(decode=True))
        return "250 OK message accepted"


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--refuse-domain", default="")
    args = parser.parse_args()

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler()

    def factory():
        return RecordingSMTP(handler, authenticator=authenticate, auth_require_tls=False,
                             hostname="peer.test", loop=loop)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", args.port))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
