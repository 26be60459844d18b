#!/usr/bin/env python3
"""Test media server of the customer display's downloader, on 127.0.0.1 only.

GET /<name> serves <root>/<name> with an ETag and a Last-Modified of the file, honouring
"Range: bytes=<first>-": 206 with Content-Range, or 416 with "Content-Range: bytes */<size>"
when first is not below the size; with an If-Range that is neither the ETag nor the
Last-Modified the Range is ignored (200, the whole file). A 416 carries the validators too. Every request is appended to
<root>/requests.log as "<path> <range or -> <if-range or ->".
Paths may start with behaviour words, each followed by "/":
  full        ignore Range: always 200 with the whole file
  weak-etag   a weak ETag beside the Last-Modified
  no-etag     only the Last-Modified
  no-validator neither ETag nor Last-Modified
  delay-<ms>  wait that long before answering
  stall       to a request without Range: the headers and half of the body, then
              nothing until the client leaves (a Range request is served normally)
  cut         to a request without Range: the headers and half of the body, then the
              connection closes
  cut-once    as cut, but only the first request without Range of that address
  drip-<ms>   the headers, then one byte of the body every <ms> milliseconds
  endless     200 without a length, then bytes until the client leaves (64 MiB at
              most, then the connection closes)
  short206    206 "bytes <first>-<first+99>/<size>" with those 100 bytes, whatever was asked
  status-<n>  answer status n with the body "error page <n>"; after "endless", a body
              without length and without end (bytes until the client leaves, 60 s at most)
  ignore-if-range  honour a Range whatever If-Range says (206 from the file as it is now)
  bare206     206 answers carry neither ETag nor Last-Modified
  bare416     416 answers carry neither ETag nor Last-Modified
  blank416    416 answers carry no Content-Range either
  skew206     a Range is answered from one byte before the first byte asked
The port is printed on the first line of standard output.
"""
import argparse, email.utils, os, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        root = self.server.root
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        with self.server.lock:
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write("%s %s %s\n" % (self.path, rng or "-", if_range or "-"))
        parts = self.path.split("?", 1)[0].lstrip("/").split("/")
        full = stall = cut = endless = short206 = ignore_if_range = bare206 = skew206 = False
        bare416 = blank416 = False
        validators = "both"
        drip = 0
        while len(parts) > 1:
            word = parts[0]
            if word == "full":
                full = True
            elif word == "stall":
                stall = True
            elif word == "cut":
                cut = True
            elif word == "cut-once":
                with self.server.lock:
                    if not rng and self.path not in self.server.cut_once:
                        cut = True
                        self.server.cut_once.add(self.path)
            elif word == "endless":
                endless = True
            elif word == "short206":
                short206 = True
            elif word == "ignore-if-range":
                ignore_if_range = True
            elif word == "bare206":
                bare206 = True
            elif word == "bare416":
                bare416 = True
            elif word == "blank416":
                bare416 = blank416 = True
            elif word == "skew206":
                skew206 = True
            elif word in ("weak-etag", "no-etag", "no-validator"):
                validators = word
            elif word.startswith("drip-"):
                drip = int(word[5:]) / 1000.0
            elif word.startswith("delay-"):
                time.sleep(int(word[6:]) / 1000.0)
            elif word.startswith("status-"):
                body = ("error page %s" % word[7:]).encode()
                self.send_response(int(word[7:]))
                if endless:
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    end = time.monotonic() + 60
                    try:
                        while time.monotonic() < end:
                            self.wfile.write(body * 4096)
                            time.sleep(0.001)
                    except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                        pass
                    return
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            else:
                break
            parts = parts[1:]
        if endless:
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"x" * 65536
            try:
                for _ in range(1024):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        path = os.path.join(root, *parts)
        if not os.path.isfile(path):
            body = b"no such file"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        st = os.stat(path)
        size = st.st_size
        etag = '"%x-%x"' % (st.st_mtime_ns, size)
        modified = email.utils.formatdate(st.st_mtime, usegmt=True)
        first = 0
        if rng and if_range and if_range not in (etag, modified) and not ignore_if_range:
            rng = None  # the file changed: the whole of it
        if short206:
            with open(path, "rb") as f:
                f.seek(first)
                body = f.read(100)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, first + len(body) - 1, size))
            self.send_header("ETag", etag)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if rng and not full and rng.startswith("bytes=") and rng.endswith("-"):
            first = int(rng[6:-1])
            if first >= size:
                self.send_response(416)
                if not blank416:
                    self.send_header("Content-Range", "bytes */%d" % size)
                if not bare416:
                    self._validators(validators, etag, modified)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if skew206:
                first = max(first - 1, 0)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))
        else:
            self.send_response(200)
        if not (bare206 and first):
            self._validators(validators, etag, modified)
        self.send_header("Content-Length", str(size - first))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(first)
            if (stall or cut) and not self.headers.get("Range"):
                self.wfile.write(f.read((size - first) // 2))
                self.wfile.flush()
                if stall:
                    time.sleep(30)
                self.close_connection = True
                return
            try:
                if drip:
                    while True:
                        b = f.read(1)
                        if not b:
                            return
                        self.wfile.write(b)
                        self.wfile.flush()
                        time.sleep(drip)
                os.sendfile(self.wfile.fileno(), f.fileno(), first, size - first) if not self.server.tls else \
                    self._copy(f)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def _validators(self, validators, etag, modified):
        if validators in ("both", "weak-etag"):
            self.send_header("ETag", etag if validators == "both" else "W/" + etag)
        if validators != "no-validator":
            self.send_header("Last-Modified", modified)

    def _copy(self, f):
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return
            self.wfile.write(chunk)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--certkey")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.lock = threading.Lock()
    server.cut_once = set()
    server.tls = bool(args.cert)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.certkey)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
