#!/usr/bin/env python3
"""A registration server for the wizard's tests, scripted per case.

regserver.py <wine-test.sh> <program> [arguments...]

Serves HTTP on an address of its own (127.0.0.N, the first N from 2 that
binds) and runs the test program with LUMORA_REGSERVER=host:port and
LUMORA_REGSERVER_DIR=<folder>. Before each exchange the program writes
<folder>/case.json; the server answers each request from it:
  status (200), type ("application/translib"), fields (the reply's records as
  tlcodec lists, texts without their NUL), body (raw text instead of fields),
  chunked (false), short (false: a Content-Length 10 bytes longer than the
  body), split_ms (0: the body in two writes that far apart), delay_ms (0).
Each request is appended to <folder>/log.txt before it is answered: its
request line, headers, "BODY <length>" and one line per field of the body as
tlcodec decodes it ("S 201 IREGISTER", "A 236 0 2001 E"; texts in UTF-8), or
"UNDECODABLE <why>". With LUMORA_REGSERVER_TLS set, two test CAs are made
(LUMORA_REGSERVER_CA: the DER file of the one a test may trust) and three
TLS listeners answer too: on LUMORA_REGSERVER_TLS_PORT with that CA's
certificate for the address, on LUMORA_REGSERVER_TLS_WRONG_PORT with its
certificate for another address, on LUMORA_REGSERVER_TLS_UNTRUSTED_PORT with
the other CA's for the address. Each certificate names its CA's empty
revocation list, which the plain listener serves (GET /<ca>.crl). Texts in
LUMORA_FORBIDDEN (parted by ",") must not appear in the program's output,
in UTF-8 or GBK: the run fails when one does.
"""
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tlcodec  # noqa: E402

folder = tempfile.mkdtemp(prefix="regserver.")


def read_case():
    try:
        with open(os.path.join(folder, "case.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def as_field(item):
    if item[0] == "S":
        return ("S", item[1], tlcodec.text(item[2]))
    return ("A", item[1], item[2], item[3], tlcodec.text(item[4]))


def describe(field):
    text = field[-1][:-1].decode("gbk", "replace") if field[-1].endswith(b"\0") else field[-1].decode("gbk", "replace") + "<no NUL>"
    return list(field[:-1]) + [text]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        # The test CA's revocation list, where its certificates point: the
        # system checks revocation before it trusts a server. Not logged: it
        # is the system's request, not the program's.
        name = self.path[1:]
        path = os.path.join(folder, name)
        if not name.endswith(".crl") or "/" in name or not os.path.exists(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            crl = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/pkix-crl")
        self.send_header("Content-Length", str(len(crl)))
        self.end_headers()
        self.wfile.write(crl)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        lines = ["POST " + self.path] + ["%s: %s" % item for item in self.headers.items()]
        lines.append("BODY %d" % len(body))
        try:
            lines += [" ".join(str(part) for part in describe(f)) for f in tlcodec.decode(body)]
        except ValueError as error:
            lines.append("UNDECODABLE " + str(error))
        with open(os.path.join(folder, "log.txt"), "a", encoding="utf-8") as log:
            log.write("\n".join(lines) + "\n")
        case = read_case()
        if case.get("delay_ms"):
            time.sleep(case["delay_ms"] / 1000.0)
        if "body" in case:
            reply = case["body"].encode("gbk")
        else:
            reply = tlcodec.encode([as_field(f) for f in case.get("fields", [["S", 215, "DONE"]])])
        try:
            self.send_response(case.get("status", 200))
            self.send_header("Content-Type", case.get("type", "application/translib"))
            if case.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(reply), 7):
                    piece = reply[start:start + 7]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            declared = len(reply) + (10 if case.get("short") else 0)
            self.send_header("Content-Length", str(declared))
            if case.get("short"):
                self.send_header("Connection", "close")
                self.close_connection = True
            if not case.get("split_ms"):
                # The headers and the body in one write: two small writes
                # would wait for the client's delayed acknowledgement.
                self._headers_buffer.append(b"\r\n")
                self.wfile.write(b"".join(self._headers_buffer) + reply)
                self._headers_buffer = []
                self.wfile.flush()
                return
            self.end_headers()
            half = len(reply) // 2
            self.wfile.write(reply[:half])
            self.wfile.flush()
            time.sleep(case["split_ms"] / 1000.0)
            self.wfile.write(reply[half:])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass   # the client went away (a cancel)


def openssl(*arguments):
    subprocess.run(["openssl"] + list(arguments), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(name):
    """A CA key and certificate (PEM and DER) in the folder, and its empty
    revocation list (<name>.crl, DER); their base path."""
    base = os.path.join(folder, name)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".pem",
            "-days", "2", "-subj", "/CN=Lumora Test CA " + name, "-addext", "basicConstraints=critical,CA:true",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der")
    config = base + ".cnf"
    open(base + ".index", "w").close()
    with open(base + ".crlnumber", "w") as f:
        f.write("01\n")
    with open(config, "w") as f:
        f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = %s.index\ncrlnumber = %s.crlnumber\n"
                "default_md = sha256\ndefault_crl_days = 2\n" % (base, base))
    openssl("ca", "-gencrl", "-config", config, "-keyfile", base + ".key", "-cert", base + ".pem",
            "-out", base + ".crl.pem")
    openssl("crl", "-in", base + ".crl.pem", "-outform", "DER", "-out", base + ".crl")
    return base


def make_certificate(ca, address, crl_url):
    """A server certificate for an IP address, signed by the CA, naming
    where the CA's revocation list is."""
    base = ca + "-server-" + address
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr",
            "-subj", "/CN=" + address)
    extensions = base + ".ext"
    with open(extensions, "w") as f:
        # The address as an IP entry and as a DNS entry too: Wine matches a
        # server's name against DNS entries only.
        f.write("subjectAltName=IP:%s,DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:false\n"
                "crlDistributionPoints=URI:%s\n" % (address, address, crl_url))
    openssl("x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-out", base + ".pem", "-days", "2", "-extfile", extensions)
    return base + ".pem", base + ".key"


def listen(make_server):
    for n in range(2, 250):
        try:
            return make_server("127.0.0.%d" % n)
        except OSError:
            continue
    raise SystemExit("no loopback address free")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def main():
    plain = listen(lambda host: Server((host, 0), Handler))
    host, port = plain.server_address
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    env = dict(os.environ, LUMORA_REGSERVER="%s:%d" % (host, port), LUMORA_REGSERVER_DIR=folder)
    if os.environ.get("LUMORA_REGSERVER_TLS"):
        # Two CAs of this run, the test trusting the first only, and three
        # TLS listeners: the first CA's certificates for this address and for
        # another, the second CA's for this address.
        ca, other = make_ca("ca"), make_ca("other-ca")
        for variable, issuer, name in (("LUMORA_REGSERVER_TLS_PORT", ca, host),
                                       ("LUMORA_REGSERVER_TLS_WRONG_PORT", ca, "127.0.0.254"),
                                       ("LUMORA_REGSERVER_TLS_UNTRUSTED_PORT", other, host)):
            crl = "http://%s:%d/%s.crl" % (host, port, os.path.basename(issuer))
            certificate, key = make_certificate(issuer, name, crl)
            secure = Server((host, 0), Handler)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certificate, key)
            secure.socket = context.wrap_socket(secure.socket, server_side=True)
            threading.Thread(target=secure.serve_forever, daemon=True).start()
            env[variable] = str(secure.server_address[1])
        env["LUMORA_REGSERVER_CA"] = ca + ".der"
    run = subprocess.run(sys.argv[1:], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    sys.stdout.buffer.write(run.stdout)
    sys.stdout.flush()
    leaked = [word for word in os.environ.get("LUMORA_FORBIDDEN", "").split(",")
              if word and (word.encode("utf-8") in run.stdout or word.encode("gbk") in run.stdout)]
    if leaked:
        print("FAIL: the program's output holds registration data: %s" % ", ".join(leaked))
        sys.exit(1)
    sys.exit(run.returncode)


if __name__ == "__main__":
    main()
