#!/usr/bin/env python3
"""A fake Dyson purifier fan for the end-to-end tests, on the far side of a
real MQTT broker (mosquitto stands in for the broker the fan runs itself).

  fake_fan.py HOST PORT USER PASSWORD PRODUCT SERIAL

It subscribes to PRODUCT/SERIAL/command with mosquitto_sub and answers on
PRODUCT/SERIAL/status/current through one mosquitto_pub: a
REQUEST-CURRENT-STATE with its CURRENT-STATE, a
REQUEST-PRODUCT-ENVIRONMENT-CURRENT-SENSOR-DATA with its readings, and a
STATE-SET with the STATE-CHANGE it makes, each change printed as "set
KEY=VALUE". It starts off, not auto, not swinging, at speed 4, with 21.9 °C,
45 % humidity and PM2.5 13 (air quality fair: level 2). It prints
"listening on HOST:PORT" once its subscription is granted.
"""
import json
import subprocess
import sys


def main():
    host, port, user, password, product, serial = sys.argv[1:7]
    base = f"{product}/{serial}"
    login = ["-h", host, "-p", port, "-u", user, "-P", password, "-i", f"fake-fan-{serial}"]
    state = {"fpwr": "OFF", "fmod": "FAN", "auto": "OFF", "oson": "OFF", "fnsp": "0004"}
    sensors = {"tact": "2950", "hact": "0045", "pm25": "0013", "pm10": "0020", "va10": "0005", "noxl": "0003"}

    pub = subprocess.Popen(["mosquitto_pub", *login[:-2], "-i", f"fake-fan-pub-{serial}", "-t",
                            f"{base}/status/current", "-l"], stdin=subprocess.PIPE, text=True)
    # Line-buffered: into a pipe, mosquitto_sub would hold its lines back.
    sub = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", *login, "-d", "-t", f"{base}/command"],
                           stdout=subprocess.PIPE, text=True)

    def send(msg):
        pub.stdin.write(json.dumps(msg, separators=(",", ":")) + "\n")
        pub.stdin.flush()

    for line in sub.stdout:
        line = line.strip()
        if line.startswith("Subscribed (mid:"):
            print(f"listening on {host}:{port}", flush=True)
            continue
        if not line.startswith("{"):
            continue
        try:
            req = json.loads(line)
        except ValueError:
            print(f"not JSON: {line}", flush=True)
            continue
        kind = req.get("msg")
        if kind == "REQUEST-CURRENT-STATE":
            send({"msg": "CURRENT-STATE", "time": req.get("time"), "product-state": dict(state)})
        elif kind == "REQUEST-PRODUCT-ENVIRONMENT-CURRENT-SENSOR-DATA":
            send({"msg": "ENVIRONMENTAL-CURRENT-SENSOR-DATA", "time": req.get("time"), "data": dict(sensors)})
        elif kind == "STATE-SET":
            changed = {}
            for key, value in (req.get("data") or {}).items():
                changed[key] = [state.get(key, "OFF"), value]
                state[key] = value
                print(f"set {key}={value}", flush=True)
            send({"msg": "STATE-CHANGE", "time": req.get("time"), "product-state": changed})
        else:
            print(f"unknown request {kind}", flush=True)


if __name__ == "__main__":
    main()
