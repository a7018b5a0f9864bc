"""A ratgdo board with the ESPHome web server for the end-to-end tests: the
event stream on GET /events (a ping, then the state of each entity, then
every change), commands as POST /<domain>/<object>/<action>, and a web
password as basic authentication.

  fake_ratgdo.py ADDR PORT PASSWORD

The door opens and closes at once (OPENING, then OPEN; CLOSING, then
CLOSED); the light turns on and off; the remote lockout locks and unlocks.
POST /fake/<what> without the password plays the board's own side:
"/fake/door-open" (the wall button), "/fake/motion" (someone walks by),
"/fake/drop" (every open stream is closed, as a Wi-Fi drop does).

It prints "listening on ADDR:PORT" once it serves, "stream" per stream
opened and "command <path>" per command it takes with the password. Run it
with Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import base64
import json
import queue
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

addr, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
streams = []
state = {
    "cover-garage_door": {"state": "CLOSED", "current_operation": "IDLE", "position": 0.0},
    "light-garage_light": {"state": "OFF", "value": False},
    "lock-lock_remotes": {"state": "UNLOCKED"},
    "binary_sensor-motion": {"state": "OFF", "value": False},
    "binary_sensor-obstruction": {"state": "OFF", "value": False},
    "text_sensor-mac_address": {"state": "24:0A:C4:12:34:56"},
    "text_sensor-firmware_version": {"state": "v2.5.0"},
}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def event(entity):
    data = dict(state[entity], id=entity)
    return "event: state\ndata: " + json.dumps(data) + "\n\n"


def publish(entity, **change):
    with lock:
        state[entity].update(change)
        text = event(entity)
        for q in streams:
            q.put(text)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def authorised(self):
        want = "Basic " + base64.b64encode((":" + password).encode()).decode()
        return self.headers.get("Authorization") == want

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path != "/events":
            return self.answer(404)
        if not self.authorised():
            return self.answer(401)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        q = queue.Queue()
        with lock:
            first = 'event: ping\ndata: {"title":"Garage ratgdo"}\n\n' + "".join(event(e) for e in state)
            streams.append(q)
        say("stream")
        try:
            self.wfile.write(first.encode())
            self.wfile.flush()
            while True:
                text = q.get()
                if text is None:
                    break
                self.wfile.write(text.encode())
                self.wfile.flush()
        except OSError:
            pass
        finally:
            with lock:
                if q in streams:
                    streams.remove(q)
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path.startswith("/fake/"):
            what = self.path[len("/fake/"):]
            if what == "door-open":
                publish("cover-garage_door", state="OPEN", current_operation="IDLE", position=1.0)
            elif what == "motion":
                publish("binary_sensor-motion", state="ON", value=True)
            elif what == "drop":
                with lock:
                    for q in streams:
                        q.put(None)
            return self.answer(200)
        if not self.authorised():
            return self.answer(401)
        say("command " + self.path)
        door = "cover-garage_door"
        actions = {
            "/cover/garage_door/open": lambda: (publish(door, state="OPEN", current_operation="OPENING", position=0.5),
                                                publish(door, state="OPEN", current_operation="IDLE", position=1.0)),
            "/cover/garage_door/close": lambda: (publish(door, state="OPEN", current_operation="CLOSING", position=0.5),
                                                 publish(door, state="CLOSED", current_operation="IDLE", position=0.0)),
            "/cover/garage_door/stop": lambda: publish(door, current_operation="IDLE"),
            "/light/garage_light/turn_on": lambda: publish("light-garage_light", state="ON", value=True),
            "/light/garage_light/turn_off": lambda: publish("light-garage_light", state="OFF", value=False),
            "/lock/lock_remotes/lock": lambda: publish("lock-lock_remotes", state="LOCKED"),
            "/lock/lock_remotes/unlock": lambda: publish("lock-lock_remotes", state="UNLOCKED"),
        }
        act = actions.get(self.path)
        if act is None:
            return self.answer(404)
        act()
        self.answer(200)


server = ThreadingHTTPServer((addr, port), Handler)
server.daemon_threads = True
say("listening on %s:%d" % (addr, port))
server.serve_forever()
