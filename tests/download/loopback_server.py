"""Loopback HTTP(S) server with fault routes for the download tests.

Usage: loopback_server.py [--tls CERT KEY] [--lifetime SECONDS]
Prints "PORT <n>" once listening on 127.0.0.1. Stops when its standard input closes (the test
process ended) or after --lifetime seconds, whichever comes first.

Routes (the path's first segment picks the route; what follows it is free, so that a test can
end a URL in any file name):
  /img/<kind>/...?ct=<type>|none   a small real image (png, jpeg, webp, gif); ct overrides
                                   the Content-Type, "none" sends none
  /status/<code>/...               that status, standard reason, a short text body
  /redirect/<n>/<rest>             302 chain of n hops (text/html bodies), then /<rest>
  /redirect-to?url=<url>           302 to any URL
  /set-cookie/<kind>/...           an image, with Set-Cookie: sid=abc123
  /need-cookie/<kind>/...          the image when the request carries sid=abc123, else 403
  /gzip/...?size=<n>               n bytes (image/png) sent gzip-encoded
  /bytes/...?size=<n>              n bytes (image/jpeg) in one go
  /empty/...                       200 image/png, Content-Length: 0
  /stall/...?when=headers|body&secs=<s>  silence before the headers, or after 100 body bytes
  /trickle/...?n=<k>&gap=<s>       k body bytes, one every gap seconds
  /drop/...                        announces 100000 bytes, sends 50000, closes
  /hold/<id>/...?then=drop         announces 200000 bytes, sends 16384, waits for /release/<id>
                                   (at most 10 s), then sends the rest or, with then=drop, closes
  /release/<id>                    lets /hold/<id> finish
  /echo/...                        the request's headers as the body (image/x-echo)
  /peer/...                        the client's port as the body (image/x-peer)
"""

import gzip
import io
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from PIL import Image


def make_images():
    img = Image.new("RGB", (8, 8), (200, 30, 30))
    out = {}
    for kind, fmt in (("png", "PNG"), ("jpeg", "JPEG"), ("webp", "WEBP"), ("gif", "GIF")):
        buf = io.BytesIO()
        img.save(buf, fmt)
        out[kind] = buf.getvalue()
    return out


IMAGES = make_images()
HOLDS = {}
HOLDS_LOCK = threading.Lock()


def hold_event(key):
    with HOLDS_LOCK:
        return HOLDS.setdefault(key, threading.Event())


def pattern(size):
    block = bytes(range(256)) * 64
    return (block * (size // len(block) + 1))[:size]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def reply(self, status, body=b"", ctype="image/png", headers=()):
        self.send_response(status)
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def image(self, kind, query, headers=()):
        ctype = query.get("ct", ["image/" + kind])[0]
        if ctype == "none":
            ctype = None
        self.reply(200, IMAGES.get(kind, b"not an image"), ctype, headers)

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        route = parts[0]
        arg = parts[1] if len(parts) > 1 else ""

        if route == "img":
            self.image(arg, query)
        elif route == "status":
            self.reply(int(arg), b"error page", "text/html")
        elif route == "redirect":
            n = int(arg)
            rest = "/".join(parts[2:])
            target = "/redirect/%d/%s" % (n - 1, rest) if n > 0 else "/" + rest
            if url.query:
                target += "?" + url.query
            self.reply(302, b"<a>moved</a>", "text/html", [("Location", target)])
        elif route == "redirect-to":
            self.reply(302, b"", "text/html", [("Location", query["url"][0])])
        elif route == "set-cookie":
            self.image(arg, query, [("Set-Cookie", "sid=abc123; Path=/")])
        elif route == "need-cookie":
            if "sid=abc123" in (self.headers.get("Cookie") or ""):
                self.image(arg, query)
            else:
                self.reply(403, b"no cookie", "text/html")
        elif route == "gzip":
            body = gzip.compress(pattern(int(query.get("size", ["1000"])[0])))
            self.reply(200, body, "image/png", [("Content-Encoding", "gzip")])
        elif route == "bytes":
            size = int(query.get("size", ["1000"])[0])
            self.reply(200, pattern(size), query.get("ct", ["image/jpeg"])[0])
        elif route == "empty":
            self.reply(200, b"", "image/png")
        elif route == "stall":
            secs = float(query.get("secs", ["3"])[0])
            if query.get("when", ["headers"])[0] == "headers":
                time.sleep(secs)
                self.reply(200, IMAGES["png"])
            else:
                body = pattern(200)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:100])
                self.wfile.flush()
                time.sleep(secs)
                self.wfile.write(body[100:])
        elif route == "trickle":
            n = int(query.get("n", ["5"])[0])
            gap = float(query.get("gap", ["0.4"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            for _ in range(n):
                time.sleep(gap)
                self.wfile.write(b"x")
                self.wfile.flush()
        elif route == "drop":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(pattern(50000))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif route == "hold":
            body = pattern(200000)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:16384])
            self.wfile.flush()
            hold_event(arg).wait(10)
            if query.get("then", [""])[0] == "drop":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            try:
                self.wfile.write(body[16384:])
            except OSError:
                pass
        elif route == "release":
            hold_event(arg).set()
            self.reply(200, b"released", "text/plain")
        elif route == "echo":
            self.reply(200, str(self.headers).encode(), "image/x-echo")
        elif route == "peer":
            self.reply(200, str(self.client_address[1]).encode(), "image/x-peer")
        else:
            self.reply(404, b"no route", "text/html")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    args = sys.argv[1:]
    tls = None
    lifetime = 300.0
    while args:
        a = args.pop(0)
        if a == "--tls":
            tls = (args.pop(0), args.pop(0))
        elif a == "--lifetime":
            lifetime = float(args.pop(0))
    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls[0], tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)

    def watch_stdin():
        try:
            while os.read(0, 1024):
                pass
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    time.sleep(lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
