"""Loopback HTTP(S) server with fault routes for the download tests.

Usage: loopback_server.py [--tls CERT KEY] [--port N] [--lifetime SECONDS] [--proxy open|refuse]
Prints "PORT <n>" once listening on 127.0.0.1 (on port N when given). Stops when its standard
input closes (the test process ended) or after --lifetime seconds, whichever comes first.

With --proxy it is an HTTP proxy instead, for targets on 127.0.0.1 only: CONNECT tunnels and
absolute-form GETs ("open"), or 407 Proxy Authentication Required for both ("refuse"). A GET of
/seen on the proxy itself lists what it carried, one "CONNECT host:port" or "GET url" a line.

Routes (the path's first segment picks the route; what follows it is free, so that a test can
end a URL in any file name):
  /img/<kind>/...?ct=<type>|none   a small real image (png, jpeg, webp, gif); ct overrides
                                   the Content-Type, "none" sends none
                 ...&lm=<seconds>  with Last-Modified: that time, and 304 Not Modified (no
                                   body, no Content-Type) to an If-Modified-Since not older
  /status/<code>/...[?reason=<hex>]  that status, a short text body; the standard reason, or
                                   these bytes as sent by a server that writes raw text there
  /redirect/<n>/<rest>             302 chain of n hops (text/html bodies), then /<rest>
  /redirect-to?url=<url>[&cookie=1]  302 to any URL (sent as UTF-8), with Set-Cookie: sid=abc123
                                   when asked
  /set-cookie/<kind>/...           an image, with Set-Cookie: sid=abc123
  /need-cookie/<kind>/...          the image when the request carries sid=abc123, else 403
  /gzip/...?size=<n>               n bytes (image/png) sent gzip-encoded
  /gzip-zeros/...?size=<n>         n zero bytes (image/png) gzip-encoded, streamed in chunks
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
  /path/...                        the request target as received (image/jpeg)
  /requests                        every request target received so far, one a line (text/plain)
  /busy/<id>/...?status=<code>&after=<value>&times=<k>
                                   the first k requests (default 1) for <id> get that status (default
                                   429) with Retry-After: <value> ("date+<s>": the HTTP date s
                                   seconds ahead; none when not given), the later ones a JPEG
  /arrivals/<id>                   when each request for /busy/<id> arrived, seconds on the
                                   server's monotonic clock, one a line (text/plain)
"""

import email.utils
import gzip
import http.client
import io
import os
import random
import select
import socket
import ssl
import sys
import threading
import time
import zlib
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
NOISE = {}


def noise_png(px):
    """A px x px PNG of random pixels: slow to decode and to compress, for tests that must catch
    a run in the middle of its image work."""
    if px not in NOISE:
        buf = io.BytesIO()
        Image.frombytes("RGB", (px, px), random.Random(px).randbytes(px * px * 3)).save(
            buf, "PNG", compress_level=1)
        NOISE[px] = buf.getvalue()
    return NOISE[px]
HOLDS = {}
HOLDS_LOCK = threading.Lock()
REQUESTS = []
ARRIVALS = {}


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

    def reply(self, status, body=b"", ctype="image/png", headers=(), reason=None):
        self.send_response(status, reason)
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
        headers = list(headers)
        if "lm" in query:
            modified = int(query["lm"][0])
            since = self.headers.get("If-Modified-Since")
            if since and email.utils.parsedate_to_datetime(since).timestamp() >= modified:
                self.send_response(304)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            headers.append(("Last-Modified", email.utils.formatdate(modified, usegmt=True)))
        self.reply(200, IMAGES.get(kind, b"not an image"), ctype, headers)

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        route = parts[0]
        arg = parts[1] if len(parts) > 1 else ""
        if route != "requests":
            REQUESTS.append(self.path)

        if route == "img":
            self.image(arg, query)
        elif route == "status":
            # The status line goes out in Latin-1: each of these bytes as it is.
            reason = query.get("reason")
            self.reply(int(arg), b"error page", "text/html",
                       reason=bytes.fromhex(reason[0]).decode("latin-1") if reason else None)
        elif route == "redirect":
            n = int(arg)
            rest = "/".join(parts[2:])
            target = "/redirect/%d/%s" % (n - 1, rest) if n > 0 else "/" + rest
            if url.query:
                target += "?" + url.query
            self.reply(302, b"<a>moved</a>", "text/html", [("Location", target)])
        elif route == "redirect-to":
            # http.server sends header values as Latin-1: this passes UTF-8 through as bytes.
            headers = [("Location", query["url"][0].encode().decode("latin-1"))]
            if query.get("cookie"):
                headers.append(("Set-Cookie", "sid=abc123; Path=/"))
            self.reply(302, b"", "text/html", headers)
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
        elif route == "gzip-zeros":
            self.gzip_zeros(int(query.get("size", ["1000"])[0]))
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
        elif route == "noise":
            self.reply(200, noise_png(min(int(query.get("px", ["1000"])[0]), 4000)))
        elif route == "release":
            hold_event(arg).set()
            self.reply(200, b"released", "text/plain")
        elif route == "echo":
            self.reply(200, str(self.headers).encode(), "image/x-echo")
        elif route == "peer":
            self.reply(200, str(self.client_address[1]).encode(), "image/x-peer")
        elif route == "path":
            self.reply(200, self.path.encode("latin-1"), "image/jpeg")
        elif route == "busy":
            with HOLDS_LOCK:
                seen = ARRIVALS.setdefault(arg, [])
                seen.append(time.monotonic())
                count = len(seen)
            if count <= int(query.get("times", ["1"])[0]):
                headers = []
                after = query.get("after", [None])[0]
                if after is not None and after.startswith("date+"):
                    after = email.utils.formatdate(time.time() + float(after[5:]), usegmt=True)
                if after is not None:
                    headers.append(("Retry-After", after))
                self.reply(int(query.get("status", ["429"])[0]), b"slow down", "text/html",
                           headers)
            else:
                self.reply(200, IMAGES["jpeg"], "image/jpeg")
        elif route == "arrivals":
            with HOLDS_LOCK:
                seen = list(ARRIVALS.get(arg, []))
            self.reply(200, "".join("%.3f\n" % t for t in seen).encode(), "text/plain")
        elif route == "requests":
            self.reply(200, "".join(p + "\n" for p in REQUESTS).encode("latin-1"), "text/plain")
        else:
            self.reply(404, b"no route", "text/html")


    def gzip_zeros(self, size):
        # Made as it is sent: a few kilobytes on the wire for any size.
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        z = zlib.compressobj(9, zlib.DEFLATED, 31)
        block = bytes(1 << 20)
        left = size
        while True:
            n = min(left, len(block))
            left -= n
            data = z.compress(block[:n]) if n else z.flush()
            if data:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            if not n:
                break
        self.wfile.write(b"0\r\n\r\n")


HOP_HEADERS = {"connection", "keep-alive", "proxy-connection", "proxy-authorization",
               "transfer-encoding", "te", "upgrade", "content-length"}


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    refuse = False
    seen = []

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def refused(self):
        if not self.refuse:
            return False
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="loopback"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def do_CONNECT(self):
        self.seen.append("CONNECT " + self.path)
        if self.refused():
            return
        host, _, port = self.path.rpartition(":")
        if host != "127.0.0.1":
            self.send_error(403)
            return
        upstream = socket.create_connection((host, int(port)), timeout=10)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        # Relay both ways until one side closes, or 60 s of silence.
        ends = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(ends, [], [], 60)
            if not ready:
                break
            for r in ready:
                data = r.recv(65536)
                if not data:
                    upstream.close()
                    self.close_connection = True
                    return
                (upstream if r is self.connection else self.connection).sendall(data)
        upstream.close()
        self.close_connection = True

    def do_GET(self):
        if self.path == "/seen":
            body = "".join(line + "\n" for line in self.seen).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.seen.append("GET " + self.path)
        if self.refused():
            return
        url = urlsplit(self.path)
        if url.hostname != "127.0.0.1":
            self.send_error(403)
            return
        upstream = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
        upstream.request("GET", url.path + ("?" + url.query if url.query else ""),
                         headers=headers)
        response = upstream.getresponse()
        body = response.read()
        self.send_response(response.status, response.reason)
        for k, v in response.getheaders():
            if k.lower() not in HOP_HEADERS:
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        upstream.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    args = sys.argv[1:]
    tls = None
    lifetime = 300.0
    port = 0
    handler = Handler
    while args:
        a = args.pop(0)
        if a == "--tls":
            tls = (args.pop(0), args.pop(0))
        elif a == "--lifetime":
            lifetime = float(args.pop(0))
        elif a == "--port":
            port = int(args.pop(0))
        elif a == "--proxy":
            handler = ProxyHandler
            ProxyHandler.refuse = args.pop(0) == "refuse"
    server = Server(("127.0.0.1", port), handler)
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
