"""The VeSync cloud for the end-to-end tests, over HTTPS with a test
certificate: the US region on port 443 and the European one on 8443 of the
same address. The account "a@b.c" (password "password") lives in Europe;
its second sign-in request sent to the US region is answered with the
cross-region code. It has one LV600S humidifier "Bedroom" (cid "h1") and a
purifier. POST /fake/humidity?v=N (no token needed) sets the measured
humidity; POST /fake/limit?on=1 makes every device request answer with the
daily-limit code.

  fake_vesync.py ADDR CERT KEY

It prints "listening on ADDR" once both serve, "region <US|EU> <path>" per
sign-in request and "bypass <method> <json data>" per command. Run it with
Debian's /usr/bin/python3.
"""
import hashlib
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

addr, cert, key = sys.argv[1:4]
lock = threading.Lock()
state = {"tokens": 0, "limit": False}
status = {"enabled": True, "humidity": 41, "mist_virtual_level": 3, "mode": "manual", "water_lacks": False,
          "water_tank_lifted": False, "target_humidity": 50}
devices = [
    {"cid": "h1", "deviceName": "Bedroom", "deviceType": "LUH-A602S-WUS", "configModule": "WFON_AHM_LUH-A602S",
     "deviceRegion": "EU", "connectionStatus": "online", "currentFirmVersion": "2.0.1"},
    {"cid": "p1", "deviceName": "Hall", "deviceType": "Core300S", "configModule": "x", "deviceRegion": "EU",
     "connectionStatus": "online"},
]
MD5 = hashlib.md5(b"password").hexdigest()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def handler(region):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, code, result, msg=""):
            data = json.dumps({"code": code, "msg": msg, "result": result}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n).decode() if n else ""
            url = urlsplit(self.path)
            if url.path == "/fake/humidity":
                with lock:
                    status["humidity"] = int(parse_qs(url.query)["v"][0])
                return self.answer(0, {})
            if url.path == "/fake/limit":
                with lock:
                    state["limit"] = parse_qs(url.query)["on"][0] == "1"
                return self.answer(0, {})
            body = json.loads(raw)
            if url.path == "/globalPlatform/api/accountAuth/v1/authByPWDOrOTM":
                say("region %s %s" % (region, url.path))
                if body.get("email") != "a@b.c" or body.get("password") != MD5:
                    return self.answer(-11202000, None, "wrong password")
                return self.answer(0, {"accountID": "a1", "authorizeCode": "ac-1"})
            if url.path == "/user/api/accountManage/v1/loginByAuthorizeCode4Vesync":
                say("region %s %s" % (region, url.path))
                if region != "EU":
                    return self.answer(-11260022, {"countryCode": "GB", "currentRegion": "EU", "bizToken": "bz"},
                                       "cross region")
                if body.get("bizToken") != "bz" or body.get("regionChange") != "lastRegion":
                    return self.answer(-1, None, "no region change")
                with lock:
                    state["tokens"] += 1
                    t = "t-%d" % state["tokens"]
                return self.answer(0, {"accountID": "a1", "countryCode": "GB", "token": t})
            with lock:
                if region != "EU" or not body.get("token", "").startswith("t-"):
                    return self.answer(-11001000, None, "token expired")
                if state["limit"]:
                    return self.answer(-16906000, None, "daily limit")
                if url.path == "/cloud/v1/deviceManaged/devices":
                    return self.answer(0, {"list": devices})
                if url.path != "/cloud/v2/deviceManaged/bypassV2" or body.get("cid") != "h1":
                    return self.answer(-1, None, "unknown")
                method, data = body["payload"]["method"], body["payload"]["data"]
                if method == "getHumidifierStatus":
                    return self.answer(0, {"code": 0, "msg": "", "result": dict(status)})
                say("bypass %s %s" % (method, json.dumps(data, sort_keys=True)))
                if method == "setSwitch":
                    status["enabled"] = bool(data["enabled"])
                elif method == "setTargetHumidity":
                    status["target_humidity"] = data["target_humidity"]
                elif method == "setHumidityMode":
                    status["mode"] = data["mode"]
                elif method == "setVirtualLevel":
                    status["mist_virtual_level"] = data["level"]
                else:
                    return self.answer(0, {"code": -1, "msg": "unknown method"})
                return self.answer(0, {"code": 0, "msg": "", "result": {}})
    return Handler


def serve(port, region):
    server = ThreadingHTTPServer((addr, port), handler(region))
    server.daemon_threads = True
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    return server


us, eu = serve(443, "US"), serve(8443, "EU")
threading.Thread(target=us.serve_forever, daemon=True).start()
say("listening on %s" % addr)
eu.serve_forever()
