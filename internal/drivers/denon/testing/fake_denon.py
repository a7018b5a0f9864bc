"""A Denon AV receiver for the end-to-end tests: the control port (TCP 23,
commands ended by a carriage return, every change of state announced as a
line to every open connection) and the goform pages on port 80.

  fake_denon.py ADDR

  TCP 23      PWON, PWSTANDBY, SI<code>, MV<nn>, MVUP, MVDOWN, MUON, MUOFF
              change the state and are announced; PW?, SI?, MV?, MU? announce
              the current value; MN..., NS... are only noted
  GET  /goform/Deviceinfo.xml                      brand, model, MAC
  GET  /goform/formMainZone_MainZoneXmlStatus.xml  the main zone's state
  GET  /goform/formiPhoneAppDirect.xml?CMD         CMD as on the control port
  GET  /fake/state                                 the state as JSON
  POST /fake/press?CMD      CMD made on the receiver itself (its remote or
                            front panel): changed and announced
  POST /fake/quiet?input=X  the input changed without an announcement
  POST /fake/hangup         the control port closes its connections and
                            takes no more

It prints "listening on ADDR" once it serves both, then "port CMD" or
"http CMD" per command it takes, "connected" per control connection and
"hung up" when told to close them. Run it with Debian's /usr/bin/python3; it
needs nothing but the standard library.
"""
import json
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

sys.dont_write_bytecode = True  # nothing written beside the sources

addr = sys.argv[1]
lock = threading.Lock()
state = {"power": True, "input": "SAT/CBL", "volume": 49, "mute": False}
conns = []
listener = None


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def announce(lines):
    data = "".join(l + "\r" for l in lines).encode()
    for c in list(conns):
        try:
            c.sendall(data)
        except OSError:
            conns.remove(c)


def lines_of(what):
    if what == "PW":
        return ["PWON" if state["power"] else "PWSTANDBY", "ZMON" if state["power"] else "ZMOFF"]
    if what == "SI":
        return ["SI" + state["input"]]
    if what == "MV":
        # A real receiver follows its volume with its limit, a line the
        # helper ignores.
        return ["MV%02d" % state["volume"], "MVMAX 80"]
    return ["MUON" if state["mute"] else "MUOFF"]


def apply(cmd):
    """Applies one command under lock; the lines to announce."""
    if cmd in ("PW?", "SI?", "MV?", "MU?"):
        return lines_of(cmd[:2])
    if cmd in ("PWON", "PWSTANDBY"):
        state["power"] = cmd == "PWON"
        return lines_of("PW")
    if cmd in ("MUON", "MUOFF"):
        state["mute"] = cmd == "MUON"
        return lines_of("MU")
    if cmd in ("MVUP", "MVDOWN"):
        state["volume"] = max(0, min(98, state["volume"] + (1 if cmd == "MVUP" else -1)))
        return lines_of("MV")
    if cmd.startswith("MV") and cmd[2:].isdigit() and len(cmd) in (4, 5):
        state["volume"] = int(cmd[2:4])
        return ["MV" + cmd[2:], "MVMAX 80"]
    if cmd.startswith("SI") and len(cmd) > 2:
        state["input"] = cmd[2:]
        return lines_of("SI")
    return []


def take(cmd, how):
    with lock:
        say("%s %s" % (how, cmd))
        announce(apply(cmd))


def serve_port(conn):
    buf = b""
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                break
            buf += data
            while b"\r" in buf:
                line, buf = buf.split(b"\r", 1)
                if line.strip():
                    take(line.decode().strip(), "port")
    except OSError:
        pass
    with lock:
        if conn in conns:
            conns.remove(conn)
    conn.close()


def accept():
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with lock:
            conns.append(conn)
            say("connected")
        threading.Thread(target=serve_port, args=(conn,), daemon=True).start()


def device_info():
    return ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Device_Info>\n  <DeviceInfoVers>3.4.0</DeviceInfoVers>\n"
            "  <CommApiVers>0301</CommApiVers>\n  <BrandCode>0</BrandCode>\n  <ProductCategory>02</ProductCategory>\n"
            "  <ModelName>AVR-X3800H</ModelName>\n  <MacAddress>0005CD1A2B3C</MacAddress>\n</Device_Info>\n")


def status():
    on = "ON" if state["power"] else "OFF"
    db = "%.1f" % (state["volume"] - 80)
    return ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<item>\n<Power><value>%s</value></Power>\n"
            "<ZonePower><value>%s</value></ZonePower>\n<InputFuncSelect><value>%s</value></InputFuncSelect>\n"
            "<MasterVolume><value>%s</value></MasterVolume>\n<Mute><value>%s</value></Mute>\n</item>\n"
            % ("ON" if state["power"] else "STANDBY", on, state["input"], db, "on" if state["mute"] else "off"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status_code, body="", kind="text/xml; charset=utf-8"):
        data = body.encode()
        self.send_response(status_code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/goform/Deviceinfo.xml":
            return self.answer(200, device_info())
        if path == "/goform/formMainZone_MainZoneXmlStatus.xml":
            with lock:
                return self.answer(200, status())
        if path == "/goform/formiPhoneAppDirect.xml":
            take(unquote(query), "http")
            return self.answer(200)
        if path == "/fake/state":
            with lock:
                return self.answer(200, json.dumps(state), "application/json")
        self.answer(404, "", "text/plain")

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path, _, query = self.path.partition("?")
        if path == "/fake/press":
            take(unquote(query), "press")
        elif path == "/fake/quiet" and query.startswith("input="):
            with lock:
                state["input"] = unquote(query[len("input="):])
        elif path == "/fake/hangup":
            with lock:
                # A shut-down listener wakes the accepting thread; a
                # closed one would leave it waiting.
                listener.shutdown(socket.SHUT_RDWR)
                listener.close()
                for c in conns:
                    c.shutdown(socket.SHUT_RDWR)
                say("hung up")
        else:
            return self.answer(404, "", "text/plain")
        self.answer(200, json.dumps(state), "application/json")

    def log_message(self, *args):
        pass


def main():
    global listener
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((addr, 23))
    listener.listen(8)
    threading.Thread(target=accept, daemon=True).start()
    server = ThreadingHTTPServer((addr, 80), Handler)
    say("listening on %s" % addr)
    server.serve_forever()


if __name__ == "__main__":
    main()
