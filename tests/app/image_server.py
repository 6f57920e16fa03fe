"""Loopback image server for the window's tests.

Prints its port on the first line of standard output, then serves until standard input
closes or its lifetime ends.

  /img/<name>.<png|jpg|gif|webp>   a small image of that format
  /slow/<name>.jpg                 an image/jpeg body of 10 MB sent in 16 KB pieces every 50 ms
  /drip/<name>.jpg                 the same body, 16 KB every 3 s
  /stall/<name>.jpg                64 KB of an image/jpeg body, then nothing for 60 s
  /text/<name>.jpg                 a text/html answer (not an image)
"""
import io
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from PIL import Image

LIFETIME_S = 300
SLOW_TOTAL = 10 * 1024 * 1024
SLOW_PIECE = 16 * 1024
SLOW_GAP_S = 0.05
DRIP_GAP_S = 3


def encode(fmt, mode):
    img = Image.new(mode, (32, 24), (200, 60, 30) if mode == "RGB" else (200, 60, 30, 128))
    buf = io.BytesIO()
    img.save(buf, fmt)
    return buf.getvalue()


IMAGES = {
    "png": ("image/png", encode("PNG", "RGBA")),
    "jpg": ("image/jpeg", encode("JPEG", "RGB")),
    "gif": ("image/gif", encode("GIF", "RGB")),
    "webp": ("image/webp", encode("WEBP", "RGBA")),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this, Nagle's algorithm and the
        # client's delayed ACK add 40 ms to every answer on a kept-alive connection.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def send_body(self, ctype, body):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 2 else ""
        ext = self.path.rsplit(".", 1)[-1]
        if kind == "img" and ext in IMAGES:
            self.send_body(*IMAGES[ext])
        elif kind in ("slow", "drip"):
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(SLOW_TOTAL))
            self.end_headers()
            sent = 0
            try:
                while sent < SLOW_TOTAL:
                    self.wfile.write(b"\xff" * SLOW_PIECE)
                    self.wfile.flush()
                    sent += SLOW_PIECE
                    time.sleep(SLOW_GAP_S if kind == "slow" else DRIP_GAP_S)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(SLOW_TOTAL))
            self.end_headers()
            try:
                self.wfile.write(b"\xff" * (64 * 1024))
                self.wfile.flush()
            except OSError:
                pass
            time.sleep(60)
            self.close_connection = True
        elif kind == "text":
            self.send_body("text/html", b"<html></html>")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    # Ends when the test closes our standard input (or dies), or after the lifetime.
    reader = threading.Thread(target=sys.stdin.read, daemon=True)
    reader.start()
    reader.join(LIFETIME_S)
    server.shutdown()


if __name__ == "__main__":
    main()
