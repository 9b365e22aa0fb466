#!/usr/bin/env python3
"""A local HTTPS server for the download tests.

    https_server.py <cert> <key> <zip file> <folder> [<other cert> <other key>]

Listens on 127.0.0.1 at a free port, writes the port to <folder>/port and appends the path of every
request to <folder>/requests. Beside it, a plain-HTTP server that would serve the same paths (its port
in <folder>/plain_port, its requests in <folder>/plain_requests) and, with a second certificate, a
TLS server that shows that one (<folder>/other_port, <folder>/other_requests). Paths:
    /zip            200 with the zip file
    /missing        404
    /big            200 with 10,485,761 bytes and their Content-Length
    /big-stream     200 with 10,485,761 bytes and no length (the body ends with the connection)
    /to-http        302 to http:// on the same port
    /to-plain       302 to http:// on the plain server's port
    /hop/<n>        302 to /hop/<n-1>; /hop/0 is the zip
"""
import http.server
import os
import ssl
import sys
import threading

CERT, KEY, ZIP, FOLDER = sys.argv[1:5]
OTHER = sys.argv[5:7]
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

    log_name = "requests"

    def do_GET(self):
        with open(os.path.join(FOLDER, self.log_name), "a") as log:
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
        elif self.path == "/to-plain":
            self.redirect("http://127.0.0.1:%d/zip" % plain.server_address[1])
        elif self.path.startswith("/hop/"):
            self.redirect("/hop/%d" % (int(self.path[5:]) - 1))
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def handler(log_name):
    return type("Handler_" + log_name, (Handler,), {"log_name": log_name})


def serve(name, log_name, cert=None, key=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(log_name))
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def publish(name, server):
    with open(os.path.join(FOLDER, name + ".tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(FOLDER, name + ".tmp"), os.path.join(FOLDER, name))


plain = serve("plain_port", "plain_requests")
publish("plain_port", plain)
if OTHER:
    publish("other_port", serve("other_port", "other_requests", *OTHER))
publish("port", serve("port", "requests", CERT, KEY))
threading.Event().wait()
