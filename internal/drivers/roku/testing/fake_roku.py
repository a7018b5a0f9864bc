"""A Roku TV for the end-to-end tests: the External Control Protocol the
helper uses, over HTTP on port 8060, and answers to SSDP searches.

  fake_roku.py ADDR [SERIAL [NAME]]

  GET  /query/device-info     the description (a Roku TV; its power mode)
  GET  /query/apps            three inputs and apps
  GET  /query/active-app      the app in front
  POST /keypress/KEY          PowerOn, PowerOff, Home, VolumeUp, ... ; the
                              power keys change the power mode, Home the app
  POST /launch/ID             brings an app to the front
  POST /fake/app/ID           the app chosen on the Roku's own remote
  M-SEARCH on 239.255.255.250:1900 (joined on ADDR): for ssdp:all and
                              roku:ecp, one answer with ST roku:ecp

It prints "listening on ADDR:8060" once it serves both, then one line per
command it takes ("keypress KEY", "launch ID", "app ID") and
"search from HOST:PORT" per search it answers. Run it with Debian's
/usr/bin/python3; it needs nothing but the standard library.
"""
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
import ssdp_responder  # noqa: E402

addr = sys.argv[1]
serial = sys.argv[2] if len(sys.argv) > 2 else "X01900ABCDEF"
name = sys.argv[3] if len(sys.argv) > 3 else "Living Room"
port = 8060

lock = threading.Lock()
state = {"power": "PowerOn", "app": "12"}
APPS = [("tvinput.hdmi2", "tvin", "Apple TV"), ("tvinput.dtv", "tvin", "Live TV"), ("12", "appl", "Netflix"),
        ("562859", "menu", "Home")]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def device_info():
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n"
            "\t<serial-number>%s</serial-number>\n\t<device-id>S0A123456789</device-id>\n"
            "\t<model-name>55S425</model-name>\n\t<friendly-device-name>55&quot; TCL Roku TV</friendly-device-name>\n"
            "\t<user-device-name>%s</user-device-name>\n\t<software-version>11.5.0</software-version>\n"
            "\t<is-tv>true</is-tv>\n\t<power-mode>%s</power-mode>\n</device-info>\n"
            % (serial, name, state["power"]))


def apps():
    rows = "".join("\t<app id=\"%s\" type=\"%s\" version=\"1.0\">%s</app>\n" % a for a in APPS)
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n%s</apps>\n" % rows


def active_app():
    for app_id, _, title in APPS:
        if app_id == state["app"] and app_id != "562859":
            return "<active-app>\n\t<app id=\"%s\">%s</app>\n</active-app>\n" % (app_id, title)
    return "<active-app>\n\t<app>Roku</app>\n</active-app>\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body="", kind="text/xml; charset=utf-8"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            pages = {"/query/device-info": device_info, "/query/apps": apps, "/query/active-app": active_app}
            if self.path in pages:
                return self.answer(200, pages[self.path]())
        self.answer(404, "", "text/plain")

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path = self.path
        with lock:
            m = re.fullmatch(r"/(keypress|launch|fake/app)/([^/?]+)", path)
            if not m:
                return self.answer(404, "", "text/plain")
            what, arg = m.group(1), unquote(m.group(2))
            if what == "keypress":
                if arg in ("PowerOn", "PowerOff"):
                    state["power"] = "PowerOn" if arg == "PowerOn" else "DisplayOff"
                elif arg == "Home":
                    state["app"] = "562859"
                say("keypress " + arg)
            else:
                if not any(a[0] == arg for a in APPS):
                    return self.answer(404, "", "text/plain")
                state["app"] = arg
                say(("launch " if what == "launch" else "app ") + arg)
        self.answer(200)

    def log_message(self, *args):
        pass


def replies(st):
    if st not in ("ssdp:all", "roku:ecp"):
        return []
    return ["HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\n"
            "USN: uuid:roku:ecp:%s\r\nExt: \r\nServer: Roku/11.5.0 UPnP/1.0 Roku/11.5.0\r\n"
            "LOCATION: http://%s:%d/\r\n\r\n" % (serial, addr, port)]


def main():
    server = ThreadingHTTPServer((addr, port), Handler)
    ssdp_responder.start(addr, replies, say)
    say("listening on %s:%d" % (addr, port))
    server.serve_forever()


if __name__ == "__main__":
    main()
