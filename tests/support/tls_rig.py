#!/usr/bin/python3
"""Runs a test program against HTTPS servers on loopback whose certificates
come from two authorities made for this run only.

    tls_rig.py [--wine-run WINE_RUN] -- PROGRAM [ARGS...]

The servers, all for https://localhost:PORT:
  trusted    a certificate for localhost from the trusted authority
  untrusted  a certificate for localhost from an authority nobody trusts
  wrongname  a certificate for another host from the trusted authority
  expired    a certificate for localhost that expired yesterday
plus "plain", an http://localhost server (the target of a downgrade), and a
control server that lists every request the others received.

Routes on each: /echo answers with the request's own body; /big with
BIG_SIZE bytes of a pattern; /to-plain redirects to the plain server.

The program finds the origins in the JSON file named by KESTRUNE_TLS_RIG.
Natively it trusts the authority through the "caFile" named there. Under
Wine (--wine-run) the authority is trusted in the prefix's registry for the
length of the run and removed afterwards; the host's store is never touched.
"""
import argparse
import base64
import datetime
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

BIG_SIZE = 3 * 1024 * 1024 + 17
ROOT_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"


def pattern(size):
    # The same pattern as PatternByte in the tests: (i*7 + i/251) & 0xff.
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(size))


# ---------------------------------------------------------------- certificates
def new_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def authority(common, now):
    key = new_key()
    cert = (x509.CertificateBuilder()
            .subject_name(name(common)).issuer_name(name(common))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def leaf(ca_key, ca_cert, key, host, not_before, not_after):
    return (x509.CertificateBuilder()
            .subject_name(name(host)).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(ca_key, hashes.SHA256()))


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def make_certificates(folder):
    """Writes <name>.pem (certificate, then key) for every server and
    ca.pem for the trusted authority; returns the authority."""
    now = datetime.datetime.now(datetime.timezone.utc)
    tag = os.urandom(4).hex()
    ca_key, ca = authority("Kestrune Test Authority " + tag, now)
    other_key, other = authority("Kestrune Untrusted Authority " + tag, now)
    key = new_key()
    key_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    day = datetime.timedelta(days=1)
    leaves = {
        "trusted": leaf(ca_key, ca, key, "localhost", now - day, now + day),
        "untrusted": leaf(other_key, other, key, "localhost", now - day, now + day),
        "wrongname": leaf(ca_key, ca, key, "elsewhere.invalid", now - day, now + day),
        "expired": leaf(ca_key, ca, key, "localhost", now - 3 * day, now - day),
    }
    for server, cert in leaves.items():
        with open(os.path.join(folder, server + ".pem"), "wb") as f:
            f.write(pem(cert) + key_pem)
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(pem(ca))
    return ca


# ---------------------------------------------------------------- servers
class Log:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def add(self, entry):
        with self.lock:
            self.entries.append(entry)

    def json(self):
        with self.lock:
            return json.dumps(self.entries).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def handle_any(self):
        srv = self.server
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if srv.label == "control":
            return self.reply(200, srv.log.json(), [("Content-Type", "application/json")])
        srv.log.add({"server": srv.label, "method": self.command, "target": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body": base64.b64encode(body).decode()})
        path = self.path.split("?")[0]
        if path == "/echo":
            return self.reply(200, body, [("Content-Type", "application/octet-stream"),
                                          ("X-Patch-Unique-Id", "uid-over-tls")])
        if path == "/big":
            return self.reply(200, srv.big, [])
        if path == "/to-plain":
            return self.reply(302, b"", [("Location", srv.plain_origin + "/landed")])
        return self.reply(404 if path != "/landed" else 200, b"", [])

    def reply(self, status, body, headers):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, label, log, context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.label = label
        self.log = log
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread; a client that
        # refuses the certificate ends it here, before any request is read.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients hang up mid-body on purpose

    @property
    def port(self):
        return self.server_address[1]


def start(server):
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    return server


# ---------------------------------------------------------------- Wine prefix
def thumbprint(der):
    return hashlib.sha1(der).hexdigest().upper()


def registry_blob(der):
    # Certificate property 0x20 (the encoded certificate): id, flags, length.
    data = (0x20).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
    return ",".join("%02x" % b for b in data)


def wine(wine_run, folder, *args):
    with open(os.path.join(folder, "wine-reg.log"), "ab") as out:
        return subprocess.run([wine_run, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=out).returncode


def trust_in_prefix(wine_run, folder, der):
    reg = os.path.join(folder, "trust.reg")
    with open(reg, "w", encoding="ascii") as f:
        f.write("REGEDIT4\n\n[%s\\%s]\n\"Blob\"=hex:%s\n" % (ROOT_KEY, thumbprint(der), registry_blob(der)))
    if wine(wine_run, folder, "reg", "import", win_path(reg)) != 0:
        raise SystemExit("tls_rig: could not trust the test authority in the Wine prefix")


def untrust_in_prefix(wine_run, folder, der):
    wine(wine_run, folder, "reg", "delete", "%s\\%s" % (ROOT_KEY, thumbprint(der)), "/f")


def win_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


# ---------------------------------------------------------------- main
def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", help="the build's wine-run.sh: the program runs under Wine")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kestrune-tls-")
    try:
        ca = make_certificates(folder)
        log = Log()
        plain = start(Server("plain", log))
        plain_origin = "http://localhost:%d" % plain.port
        big = pattern(BIG_SIZE)
        origins = {}
        servers = [plain]
        for label in ("trusted", "untrusted", "wrongname", "expired"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(folder, label + ".pem"))
            server = Server(label, log, context)
            server.plain_origin = plain_origin
            server.big = big
            servers.append(start(server))
            origins[label] = "https://localhost:%d" % server.port
        control = start(Server("control", log))
        servers.append(control)

        path_form = win_path if args.wine_run else os.path.abspath
        rig = {"origins": origins, "plain": plain_origin, "control": "http://127.0.0.1:%d" % control.port,
               "caFile": path_form(os.path.join(folder, "ca.pem")), "bigSize": BIG_SIZE}
        rig_file = os.path.join(folder, "rig.json")
        with open(rig_file, "w") as f:
            json.dump(rig, f)

        der = ca.public_bytes(serialization.Encoding.DER)
        if args.wine_run:
            trust_in_prefix(args.wine_run, folder, der)
        try:
            env = dict(os.environ, KESTRUNE_TLS_RIG=path_form(rig_file))
            code = subprocess.run(args.command, env=env, stdin=subprocess.DEVNULL).returncode
        finally:
            if args.wine_run:
                untrust_in_prefix(args.wine_run, folder, der)
            for server in servers:
                server.shutdown()
                server.server_close()
        return code
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
