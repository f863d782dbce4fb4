#!/usr/bin/env python3
"""HTTPS server for the download tests, on 127.0.0.1 only.

usage: oui_server.py WORKDIR [--files]

Makes a certificate authority and server certificates in WORKDIR with openssl, listens on
three ports (a certificate the CA signed for 127.0.0.1, one it signed for another host name,
and a self-signed one) and prints "good=P wronghost=P untrusted=P" when ready. It exits when
its standard input closes, so it never outlives the test that started it.

With --files (for a Windows test program under Wine, which cannot give a Linux program its
pipes) the ready line goes into WORKDIR/ports instead, and the server exits, removing that
file, when WORKDIR/stop appears or WORKDIR is removed; it never runs longer than half an hour,
should the test die without a word.

Paths:
  /file/NAME         200 with the bytes of WORKDIR/NAME
  /status/CODE       that status
  /redirect/PATH     302 to /PATH
  /redirect-http     301 to the same server over plain http
  /stall/SECONDS     waits before answering
  /stall-body        sends the headers and part of the body, then waits
  /broken            promises 1000 bytes, sends 100 and closes
  /sized/BYTES       200 with a list of exactly BYTES bytes and its Content-Length
  /chunked/BYTES     the same list sent in chunks, without a length
  /count             the number of requests served so far, this one excluded
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time

WORKDIR = sys.argv[1]
requests_served = 0
lock = threading.Lock()


def openssl(*args):
    subprocess.run(["openssl", *args], cwd=WORKDIR, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def der_items(data):
    """The (tag, contents) pairs of a run of DER items."""
    at = 0
    while at < len(data):
        tag, size = data[at], data[at + 1]
        at += 2
        if size & 0x80:
            count = size & 0x7F
            size = int.from_bytes(data[at:at + count], "big")
            at += count
        yield tag, data[at:at + size]
        at += size


def signature_is_full_width(certificate):
    """Whether r and s of the certificate's ECDSA P-256 signature each need all 32 bytes."""
    with open(os.path.join(WORKDIR, certificate + ".pem")) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    (_, fields), = der_items(der)
    _, _, (_, bits) = der_items(fields)  # to be signed, algorithm, signature
    (_, pair), = der_items(bits[1:])  # past the bit string's count of unused bits
    return all(len(number.lstrip(b"\0")) == 32 for _, number in der_items(pair))


def signed(certificate, *args):
    # Wine's crypt32 (8.0) checks an ECDSA signature with r and s at their encoded lengths, not
    # padded to the curve's 32 bytes: about one signature in 128 (r or s below 2^248) fails there,
    # and WinHTTP then refuses the server as untrusted, in a different test each run. Each signing
    # draws a new random nonce, so signing again until both are full width makes certificates
    # that every client accepts.
    while True:
        openssl(*args)
        if signature_is_full_width(certificate):
            return


def make_certificates():
    signed("ca", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quorvane Test CA")
    # The address as a DNS name too: Wine's WinHTTP compares the host with DNS names only.
    for name, san in (("good", "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"), ("wronghost", "DNS:wrong.example")):
        with open(os.path.join(WORKDIR, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + san + "\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        signed(name, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
               "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    # Refused for its authority alone, not for a signature that Wine misreads.
    signed("untrusted", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", "untrusted.key", "-out", "untrusted.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
           "-addext", "subjectAltName=IP:127.0.0.1")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for key, value in headers:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global requests_served
        path = self.path
        if path == "/count":
            with lock:
                self.send_body(200, str(requests_served).encode())
            return
        with lock:
            requests_served += 1
        if path.startswith("/file/"):
            try:
                with open(os.path.join(WORKDIR, os.path.basename(path[6:])), "rb") as f:
                    body = f.read()
            except OSError:
                self.send_body(404, b"no such file")
                return
            self.send_body(200, body)
        elif path.startswith("/status/"):
            self.send_body(int(path[8:]), b"nope")
        elif path.startswith("/redirect/"):
            self.send_body(302, b"", [("Location", "/" + path[10:])])
        elif path == "/redirect-http":
            port = self.server.server_address[1]
            self.send_body(301, b"", [("Location", "http://127.0.0.1:%d/file/good.csv" % port)])
        elif path.startswith("/stall/"):
            time.sleep(float(path[7:]))
            self.send_body(200, b"Assignment,Organization Name\n001A2B,Late\n")
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"Assignment,Organization Name\n")
            self.wfile.flush()
            time.sleep(10)
        elif path.startswith("/sized/"):
            self.send_body(200, list_of_size(int(path[7:])))
        elif path.startswith("/chunked/"):
            body = list_of_size(int(path[9:]))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 1 << 20
            for at in range(0, len(body), step):
                piece = body[at:at + step]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/broken":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"Assignment,Organization Name\n" + b"x" * 71)
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send_body(404, b"unknown path")


def list_of_size(size):
    head = b"Assignment,Organization Name\n001A2B,Sized\n"
    filler = b"#" * 99 + b"\n"  # rows whose assignment is no key
    return (head + filler * (max(0, size - len(head)) // len(filler) + 1))[:size]


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that hangs up part way (as one refusing a large body does) is no error here.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def serve(certificate):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # No session tickets: no client here resumes a session, and a ticket that arrives after the
    # handshake is one more message that Wine's TLS layer must take in before the response.
    context.num_tickets = 0
    context.load_cert_chain(os.path.join(WORKDIR, certificate + ".pem"),
                            os.path.join(WORKDIR, certificate + ".key"))
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    make_certificates()
    ports = {name: serve(name) for name in ("good", "wronghost", "untrusted")}
    ready = " ".join("%s=%d" % item for item in ports.items())
    if "--files" not in sys.argv[2:]:
        print(ready, flush=True)
        sys.stdin.read()  # until the test closes the pipe or exits
        return
    with open(os.path.join(WORKDIR, "ports.tmp"), "w") as f:
        f.write(ready + "\n")
    os.replace(os.path.join(WORKDIR, "ports.tmp"), os.path.join(WORKDIR, "ports"))
    deadline = time.monotonic() + 30 * 60
    while (os.path.isdir(WORKDIR) and not os.path.exists(os.path.join(WORKDIR, "stop"))
           and time.monotonic() < deadline):
        time.sleep(0.1)
    try:
        os.remove(os.path.join(WORKDIR, "ports"))
    except OSError:
        pass


if __name__ == "__main__":
    main()
