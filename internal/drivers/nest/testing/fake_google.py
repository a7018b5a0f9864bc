"""Google's OAuth token endpoint and Smart Device Management API for the
end-to-end tests, over HTTPS with a test certificate: POST /oauth2/v4/token
trades the refresh token "rt-1" of client "cid" (secret "csec") for an
access token; GET /v1/enterprises/p1/devices lists one thermostat and a
camera; GET /v1/enterprises/p1/devices/t1 reads the thermostat; POST
.../t1:executeCommand applies a command. POST /fake/temperature?c=N (no
token needed) sets the room temperature, as the thermostat would report.

  fake_google.py ADDR CERT KEY

It prints "listening on ADDR:443" once it serves, then "command <json>"
per command. Run it with Debian's /usr/bin/python3.
"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

addr, cert, key = sys.argv[1:4]
lock = threading.Lock()
tokens = [0]
thermostat = {
    "name": "enterprises/p1/devices/t1",
    "type": "sdm.devices.types.THERMOSTAT",
    "traits": {
        "sdm.devices.traits.Info": {"customName": "Hall"},
        "sdm.devices.traits.Connectivity": {"status": "ONLINE"},
        "sdm.devices.traits.Humidity": {"ambientHumidityPercent": 41},
        "sdm.devices.traits.Temperature": {"ambientTemperatureCelsius": 19.5},
        "sdm.devices.traits.ThermostatMode": {"availableModes": ["HEAT", "COOL", "HEATCOOL", "OFF"], "mode": "HEAT"},
        "sdm.devices.traits.ThermostatEco": {"mode": "OFF", "heatCelsius": 15, "coolCelsius": 28},
        "sdm.devices.traits.ThermostatHvac": {"status": "HEATING"},
        "sdm.devices.traits.ThermostatTemperatureSetpoint": {"heatCelsius": 20.5},
        "sdm.devices.traits.Settings": {"temperatureScale": "CELSIUS"},
    },
    "parentRelations": [{"parent": "enterprises/p1/structures/s/rooms/r", "displayName": "Hall"}],
}
camera = {"name": "enterprises/p1/devices/cam", "type": "sdm.devices.types.CAMERA", "traits": {}}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n).decode() if n else ""

    def authorised(self):
        auth = self.headers.get("Authorization", "")
        with lock:
            return auth.startswith("Bearer at-") and auth[len("Bearer at-"):] == str(tokens[0])

    def do_GET(self):
        if not self.authorised():
            return self.answer(401, {"error": {"code": 401, "message": "Request had invalid authentication credentials."}})
        with lock:
            if self.path == "/v1/enterprises/p1/devices":
                return self.answer(200, {"devices": [thermostat, camera]})
            if self.path == "/v1/enterprises/p1/devices/t1":
                return self.answer(200, thermostat)
        self.answer(404, {"error": {"code": 404, "message": "Device not found."}})

    def do_POST(self):
        body = self.body()
        url = urlsplit(self.path)
        if url.path == "/oauth2/v4/token":
            form = parse_qs(body)
            if form.get("client_id") != ["cid"] or form.get("client_secret") != ["csec"] or \
                    form.get("refresh_token") != ["rt-1"] or form.get("grant_type") != ["refresh_token"]:
                return self.answer(400, {"error": "invalid_grant", "error_description": "Bad Request"})
            with lock:
                tokens[0] += 1
                n = tokens[0]
            return self.answer(200, {"access_token": "at-%d" % n, "expires_in": 3599, "token_type": "Bearer"})
        if url.path == "/fake/temperature":
            with lock:
                thermostat["traits"]["sdm.devices.traits.Temperature"]["ambientTemperatureCelsius"] = \
                    float(parse_qs(url.query)["c"][0])
            return self.answer(200, {})
        if not self.authorised():
            return self.answer(401, {"error": {"code": 401, "message": "Request had invalid authentication credentials."}})
        if url.path != "/v1/enterprises/p1/devices/t1:executeCommand":
            return self.answer(404, {"error": {"code": 404, "message": "Device not found."}})
        cmd = json.loads(body)
        say("command " + json.dumps(cmd, sort_keys=True))
        traits = thermostat["traits"]
        name, params = cmd["command"], cmd["params"]
        with lock:
            if name.endswith("ThermostatMode.SetMode"):
                traits["sdm.devices.traits.ThermostatMode"]["mode"] = params["mode"]
            elif name.endswith("ThermostatTemperatureSetpoint.SetHeat"):
                traits["sdm.devices.traits.ThermostatTemperatureSetpoint"] = {"heatCelsius": params["heatCelsius"]}
            elif name.endswith("ThermostatTemperatureSetpoint.SetCool"):
                traits["sdm.devices.traits.ThermostatTemperatureSetpoint"] = {"coolCelsius": params["coolCelsius"]}
            elif name.endswith("ThermostatTemperatureSetpoint.SetRange"):
                traits["sdm.devices.traits.ThermostatTemperatureSetpoint"] = dict(params)
            else:
                return self.answer(400, {"error": {"code": 400, "message": "Invalid command."}})
        self.answer(200, {})


server = ThreadingHTTPServer((addr, 443), Handler)
server.daemon_threads = True
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
server.socket = tls.wrap_socket(server.socket, server_side=True)
say("listening on %s:443" % addr)
server.serve_forever()
