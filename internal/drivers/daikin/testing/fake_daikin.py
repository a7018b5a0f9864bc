"""A Daikin Wi-Fi adapter for the end-to-end tests: the HTTP GET interface
the helper uses, and the answer to the discovery broadcast.

  fake_daikin.py ADDR PORT [MAC]

  GET /common/basic_info          the adapter's identity ("Living", MAC, 1_14_48)
  GET /aircon/get_model_info      fan rates and swing settable
  GET /aircon/get_sensor_info     21.5 inside, 9.0 outside
  GET /aircon/get_control_info    the six settings and the per-mode memories
  GET /aircon/set_control_info    takes the six settings from its query

  UDP 30050 on every address: "DAIKIN_UDP/common/basic_info" is answered
  with the basic info, to the sender.

It prints "listening on ADDR:PORT" once it serves both, then one line
"set <query>" per set it takes, with the query as sent. Run it with
Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

addr, port = sys.argv[1], int(sys.argv[2])
mac = sys.argv[3] if len(sys.argv) > 3 else "A1B2C3D4E5F6"

lock = threading.Lock()
control = {"pow": "0", "mode": "3", "stemp": "25.0", "shum": "0", "f_rate": "A", "f_dir": "0"}
memories = {"dt1": "22.0", "dt3": "26.0", "dt4": "21.0", "dt7": "22.0", "dh1": "0", "dh3": "0", "dh4": "0"}
basic = ("ret=OK,type=aircon,reg=eu,dst=1,ver=1_14_48,pow=1,err=0,location=0,name=%4c%69%76%69%6e%67,"
         "icon=0,method=home only,port=30050,id=,pw=,lpw_flag=0,adp_kind=3,pv=3.20,cpv=3,cpv_minor=20,"
         "led=1,en_setzone=1,mac=" + mac + ",adp_mode=run,en_hol=0")
model = "ret=OK,model=0AB9,type=N,pv=3.20,cpv=3,cpv_minor=20,mid=NA,humd=0,en_frate=1,en_fdir=1,s_fdir=3"
sensor = "ret=OK,htemp=21.5,hhum=-,otemp=9.0,err=0,cmpfreq=24"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        with lock:
            if url.path == "/common/basic_info":
                return self.answer(200, basic)
            if url.path == "/aircon/get_model_info":
                return self.answer(200, model)
            if url.path == "/aircon/get_sensor_info":
                return self.answer(200, sensor)
            if url.path == "/aircon/get_control_info":
                pairs = list(control.items()) + list(memories.items())
                return self.answer(200, "ret=OK," + ",".join("%s=%s" % kv for kv in pairs))
            if url.path == "/aircon/set_control_info":
                got = dict(parse_qsl(url.query, keep_blank_values=True))
                if set(got) != set(control):
                    return self.answer(200, "ret=PARAM NG")
                control.update(got)
                if got["mode"] in ("1", "3", "4", "7"):
                    memories["dt" + got["mode"]] = got["stemp"]
                say("set " + url.query)
                return self.answer(200, "ret=OK")
        self.answer(404, "ret=NG")

    def log_message(self, *args):
        pass


udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(("0.0.0.0", 30050))


def discovery():
    while True:
        data, sender = udp.recvfrom(4096)
        if data == b"DAIKIN_UDP/common/basic_info":
            udp.sendto(basic.encode(), sender)


server = ThreadingHTTPServer((addr, port), Handler)
threading.Thread(target=discovery, daemon=True).start()
say("listening on %s:%d" % (addr, port))
server.serve_forever()
