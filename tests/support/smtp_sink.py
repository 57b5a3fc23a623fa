"""A loopback SMTP server for the mail tests: plain, STARTTLS or implicit TLS.

Prints "PORT <n>" once it accepts connections; each message lands in --out as NNN.eml with
the envelope and session facts in X- headers in front of the data.
"""
import argparse
import os
import socket
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--out", required=True)
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
args = parser.parse_args()


class Handler:
    async def handle_DATA(self, server, session, envelope):
        tls = server.transport.get_extra_info("ssl_object") is not None
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
        head = "X-Mail-From: %s\r\nX-Rcpt-To: %s\r\nX-Auth-User: %s\r\nX-TLS: %s\r\n" % (
            envelope.mail_from, ",".join(envelope.rcpt_tos), login, "yes" if tls else "no")
        count = len([n for n in os.listdir(args.out) if n.endswith(".eml")])
        path = os.path.join(args.out, "%03d.eml" % count)
        with open(path + ".tmp", "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    return AuthResult(success=ok, auth_data=auth_data if ok else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


context = None
if args.mode != "plain":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

kwargs = dict(hostname="127.0.0.1", port=free_port(), authenticator=authenticate, auth_require_tls=False)
if args.mode == "starttls":
    kwargs.update(tls_context=context, require_starttls=True)
elif args.mode == "tls":
    kwargs.update(ssl_context=context)
controller = Controller(Handler(), **kwargs)
controller.start()
print("PORT %d" % controller.port, flush=True)
try:
    while True:
        time.sleep(3600)
except KeyboardInterrupt:
    pass
finally:
    controller.stop()
