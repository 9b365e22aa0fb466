#!/usr/bin/env python3
"""A small HTTP CONNECT proxy for the download tests.

    connect_proxy.py <folder>

Listens on 127.0.0.1 at a free port, writes the port to <folder>/proxy_port, appends the target of
every CONNECT to <folder>/proxy_requests and tunnels the bytes both ways. Anything but CONNECT gets 405.
"""
import os
import socket
import socketserver
import sys
import threading

FOLDER = sys.argv[1]


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Tunnel(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode("latin-1").strip()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        parts = line.split()
        if len(parts) < 2 or parts[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with open(os.path.join(FOLDER, "proxy_requests"), "a") as log:
            log.write(parts[1] + "\n")
        host, port = parts[1].rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)), timeout=30)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        back = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        back.start()
        pump(self.connection, upstream)
        back.join(30)
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Tunnel)
with open(os.path.join(FOLDER, "proxy_port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(FOLDER, "proxy_port.tmp"), os.path.join(FOLDER, "proxy_port"))
server.serve_forever()
