#!/usr/bin/env python3
"""A local HTTPS server for the download tests.

    https_server.py <cert> <key> <zip file> <folder>

Listens on 127.0.0.1 at a free port, writes the port to <folder>/port and appends the path of every
request to <folder>/requests. Paths:
    /zip            200 with the zip file
    /missing        404
    /big            200 with 10,485,761 bytes and their Content-Length
    /big-stream     200 with 10,485,761 bytes and no length (the body ends with the connection)
    /to-http        302 to http:// on the same port
    /hop/<n>        302 to /hop/<n-1>; /hop/0 is the zip
"""
import http.server
import os
import ssl
import sys

CERT, KEY, ZIP, FOLDER = sys.argv[1:5]
BIG = 10 * 1024 * 1024 + 1


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, body, length=True):
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests"), "a") as log:
            log.write(self.path + " " + self.headers.get("User-Agent", "") + "\n")
        port = self.server.server_address[1]
        if self.path == "/zip" or self.path == "/hop/0":
            with open(ZIP, "rb") as f:
                self.send_body(f.read())
        elif self.path == "/big":
            self.send_body(b"\0" * BIG)
        elif self.path == "/big-stream":
            self.send_body(b"\0" * BIG, length=False)
        elif self.path == "/to-http":
            self.redirect("http://127.0.0.1:%d/zip" % port)
        elif self.path.startswith("/hop/"):
            self.redirect("/hop/%d" % (int(self.path[5:]) - 1))
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
server.serve_forever()
