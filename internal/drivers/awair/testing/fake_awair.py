"""An Awair monitor's Local API for the end-to-end tests.

  fake_awair.py ADDR PORT

  GET /settings/config/data   the monitor's settings (an Awair Element)
  GET /air-data/latest        the latest reading; held until the test
                              releases the monitor (below), so a controller
                              can subscribe before the first reading lands
  PUT /air-data/latest        the test's own: the reading from now on (JSON)
  POST /test/release          the test's own: answer the readings from now on

It prints "listening on ADDR:PORT" once it serves, then "release" when
released and "read" for each reading it answers. Run it with Debian's
/usr/bin/python3; it needs nothing but the standard library.
"""
import json
import os
import sys
import threading

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
from json_fake import JSONHandler, say, serve  # noqa: E402

addr, port = sys.argv[1], int(sys.argv[2])

lock = threading.Lock()
released = threading.Event()
settings = {"device_uuid": "awair-element_5821", "wifi_mac": "70:88:6b:14:2e:9c", "ssid": "home",
            "ip": addr, "netmask": "255.255.255.0", "gateway": "none", "fw_version": "1.2.8",
            "timezone": "America/Los_Angeles", "display": "score", "led": {"mode": "auto", "brightness": 179}}
latest = {"timestamp": "2024-05-01T12:00:00.000Z", "score": 91, "dew_point": 9.9, "temp": 21.3, "humid": 48.2,
          "abs_humid": 9.1, "co2": 612, "co2_est": 400, "voc": 120, "voc_baseline": 37, "pm25": 3, "pm10_est": 4}


class Handler(JSONHandler):
    def do_GET(self):
        if self.path == "/settings/config/data":
            return self.answer(200, settings)
        if self.path == "/air-data/latest":
            released.wait()
            with lock:
                say("read")
                return self.answer(200, latest)
        self.answer(404, {"error": "not found"})

    def do_PUT(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        if self.path != "/air-data/latest":
            return self.answer(404, {"error": "not found"})
        with lock:
            latest.clear()
            latest.update(body)
        self.answer(200, {"ok": True})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/test/release":
            return self.answer(404, {"error": "not found"})
        released.set()
        say("release")
        self.answer(200, {"ok": True})


serve(addr, port, Handler)
