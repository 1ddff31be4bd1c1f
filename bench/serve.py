#!/usr/bin/env python3
"""Serves one directory on 127.0.0.1, on a free port written to PORT_FILE once
it listens, for the download benchmark (every answer carries a
Content-Length). usage: serve.py DIR PORT_FILE"""
import functools
import http.server
import os
import sys


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
