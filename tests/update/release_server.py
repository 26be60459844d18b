#!/usr/bin/env python3
"""Test web service of the updater, on 127.0.0.1 only.

POST /server/shop/web/pos/v1/version/index with "data=<codec text>": the field is
decoded with --key; the decoded request is appended as one line to <root>/requests.log
and the answer is the text of <root>/answer.txt with "{base}" replaced by the server's
own address. A field that does not decode gets an empty answer.

GET /<path> serves <root>/<path>; every path is appended to <root>/gets.log.
<root>/behaviour.txt may hold lines "<path> <how>" with how one of
  wrong   the file's bytes with the first byte changed
  stall   half of the file, then nothing until the client gives up
  fail    status 500 with an empty body
  slow    the file in 64 KiB pieces with 20 ms between them
  crawl   the file in 20 pieces with 250 ms between them (about 5 s)
  error   status 500 with the body "server error page"
  redirect status 302 to the same path with "?moved", empty body
The port is printed on the first line of standard output.
"""
import argparse, hashlib, base64, os, socket, ssl, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

M = 256

def md5hex(b):
    return hashlib.md5(b).hexdigest()

def scramble(data, key):
    table = list(range(256))
    j = 0
    for i in range(256):
        k = key[i % 32]
        k = k - 256 if k > 127 else k
        j = (k + table[i] + j) % M
        table[i], table[j] = table[j], table[i]
    out = bytearray()
    for n, b in enumerate(data):
        x = b ^ table[n % M]
        out.append(x if x else b)
    return bytes(out)

def b64prefix(text):
    ok = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    n = 0
    while n < len(text) and text[n] in ok:
        n += 1
    body = text[:n]
    body = body[: len(body) - (len(body) % 4 == 1)]
    return base64.b64decode(body + b"=" * (-len(body) % 4))

def decode(text, key):
    if len(text) < 6:
        return None
    salt = text[:6]
    chain = md5hex(salt + md5hex(key).encode()).encode()
    plain = scramble(b64prefix(text[6:]), chain)
    plain = plain.split(b"\0", 1)[0]
    if len(plain) <= 16 or plain[-16:] != chain[16:]:
        return None
    return plain[:-16]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def _send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        root = self.server.root
        length = int(self.headers.get("Content-Length", "0"))
        form = self.rfile.read(length)
        answer = b""
        if self.path.startswith("/server/shop/web/pos/v1/version/index") and form.startswith(b"data="):
            plain = decode(form[5:], self.server.key)
            if plain is not None:
                with open(os.path.join(root, "requests.log"), "ab") as f:
                    f.write(plain + b"\n")
                try:
                    with open(os.path.join(root, "answer.txt"), "rb") as f:
                        answer = f.read().replace(b"{base}", self.server.base.encode())
                except OSError:
                    answer = b""
        self._send(200, answer)

    def _behaviour(self, path):
        try:
            with open(os.path.join(self.server.root, "behaviour.txt"), encoding="utf-8") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and parts[0] == path:
                        return parts[1]
        except OSError:
            pass
        return ""

    def do_GET(self):
        root = self.server.root
        path = urllib.parse.unquote_to_bytes(self.path.split("?", 1)[0]).decode("utf-8", "replace").lstrip("/")
        with open(os.path.join(root, "gets.log"), "a", encoding="utf-8") as f:
            f.write(path + "\n")
        how = self._behaviour(path)
        if how == "error":
            self._send(500, b"server error page")
            return
        if how == "redirect":
            self.send_response(302)
            self.send_header("Location", "/" + path + "?moved")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        full = os.path.realpath(os.path.join(root, path))
        if how == "fail" or not full.startswith(os.path.realpath(root)) or not os.path.isfile(full):
            self._send(500 if how == "fail" else 404, b"")
            return
        with open(full, "rb") as f:
            data = f.read()
        if how == "wrong" and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if how == "stall":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(30)
            return
        if how == "slow":
            for i in range(0, len(data), 65536):
                self.wfile.write(data[i : i + 65536])
                self.wfile.flush()
                time.sleep(0.02)
            return
        if how == "crawl":
            piece = max(1, -(-len(data) // 20))
            for i in range(0, len(data), piece):
                self.wfile.write(data[i : i + piece])
                self.wfile.flush()
                time.sleep(0.25)
            return
        self.wfile.write(data)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--certkey")
    args = ap.parse_args()
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.key = args.key.encode()
    scheme = "http"
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.certkey)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    port = server.server_address[1]
    server.base = "%s://127.0.0.1:%d/" % (scheme, port)
    print(port, flush=True)
    server.serve_forever()

if __name__ == "__main__":
    main()
