"""The fake services' listening ports, and how an answer goes on the wire."""
import http.server
import random
import ssl
import threading
import time


class Answer:
    """One answer of the fake services and how it goes on the wire.

    how: "whole" (the body with its length); "slow" (the whole length, then
    the body in pieces over about two seconds); "stall" (nothing until the
    client has given up, then the connection is dropped); "cut" (the whole
    length announced, half the body, then the connection is closed); "short"
    (half the length announced, then the whole body)."""

    def __init__(self, status=200, body=b"", headers=(), how="whole", stall_seconds=0):
        self.status = status
        self.stall_seconds = stall_seconds
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers)
        self.how = how


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        services = self.server.services
        request = {"method": method, "path": self.path, "headers": list(self.headers.items()), "body": body,
                   "door": self.server.door.name}
        answer, after = services.route(request)
        self.send(answer, services, after)

    def send(self, a, services, after):
        if a.how == "stall":
            services.stalls.wait(a.stall_seconds)
            self.close_connection = True
            return
        length = len(a.body) // 2 if a.how == "short" else len(a.body)
        sent = a.body[:len(a.body) // 2] if a.how == "cut" else a.body
        self.send_response(a.status)
        for k, v in a.headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(length))
        if services.close_connections or a.how in ("cut", "short"):
            self.send_header("Connection", "close")
            self.close_connection = True
        # Doors close before the answer is complete: the client cannot have
        # started its next request yet.
        if after is not None:
            after()
        self.end_headers()
        if a.how == "slow":
            piece = 64 * 1024
            pause = 2.0 / max(1, len(sent) // piece)
            for i in range(0, len(sent), piece):
                self.wfile.write(sent[i:i + piece])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(sent)
        self.wfile.flush()


class Door:
    """One listening port of the fake services. While it is closed, a
    connection to its port is refused; it opens again on the same port."""

    def __init__(self, services, name, context):
        self.services = services
        self.name = name
        self.context = context
        self.port = 0
        self.server = None
        self.lock = threading.Lock()

    def open(self):
        with self.lock:
            if self.server is not None:
                return
            server = _Server(("127.0.0.1", self.port), self) if self.port else _bind_below_ephemeral(self)
            self.port = server.server_address[1]
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True).start()
            self.server = server

    def close(self):
        with self.lock:
            server, self.server = self.server, None
        if server is not None:
            server.shutdown()
            server.server_close()

    def origin(self):
        return ("https://localhost:%d" if self.context else "http://127.0.0.1:%d") % self.port


def _bind_below_ephemeral(door):
    """A server on a free port below the range the system hands to outgoing
    connections: while its door is closed, no connection of the launcher's
    can take the port, so the door always opens again on it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    rng = random.Random()
    for _ in range(200):
        try:
            return _Server(("127.0.0.1", rng.randrange(max(1024, low - 12000), low)), door)
        except OSError:
            continue
    raise AssertionError("no free port below %d" % low)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, door):
        self.door = door
        self.services = door.services
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread.
        if self.door.context is not None:
            try:
                request = self.door.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients hang up on stalled and cut answers
