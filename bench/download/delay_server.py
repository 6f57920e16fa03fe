#!/usr/bin/python3
"""Serves the files of a folder on 127.0.0.1 over HTTP/1.1 with keep-alive, each response
held back by a fixed delay, as a distant server's round trip would hold it.

Usage: delay_server.py <folder> <port> <delay seconds>
GET /<path> answers the file at <folder>/<path> (image/jpeg; 404 when there is none) after the
delay. Requests on one connection are answered in turn; connections are served side by side.
Ends on SIGTERM, or when its standard input closes.
"""

import asyncio
import os
import sys
from email.utils import formatdate


async def serve(folder, delay, reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            target = head.split(b" ", 2)[1].decode("latin-1").split("?", 1)[0]
            path = os.path.normpath(os.path.join(folder, target.lstrip("/")))
            await asyncio.sleep(delay)
            if path.startswith(folder + os.sep) and os.path.isfile(path):
                with open(path, "rb") as f:
                    body = f.read()
                mtime = formatdate(os.stat(path).st_mtime, usegmt=True)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                             b"Last-Modified: %s\r\nContent-Length: %d\r\n\r\n"
                             % (mtime.encode(), len(body)) + body)
            else:
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                             b"Content-Length: 9\r\n\r\nnot found")
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    folder = os.path.realpath(sys.argv[1])
    port = int(sys.argv[2])
    delay = float(sys.argv[3])
    server = await asyncio.start_server(
        lambda r, w: serve(folder, delay, r, w), "127.0.0.1", port, backlog=256)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()

    def on_stdin():
        if not os.read(0, 1024):
            loop.remove_reader(0)
            stdin_closed.set_result(None)

    loop.add_reader(0, on_stdin)
    async with server:
        await stdin_closed


if __name__ == "__main__":
    asyncio.run(main())
