"""A Sonos household for the end-to-end tests: one player per address, each
serving its UPnP description and SOAP controls on port 1400, all sharing one
zone-group topology.

  fake_sonos.py ADDR:ROOM...

The first two rooms start in the household, each a group of its own, with
a hidden zone bridge beside them; the rest are set up but not yet joined.
Each player answers

  GET  /xml/device_description.xml
  POST /ZoneGroupTopology/Control           GetZoneGroupState
  POST /MediaRenderer/AVTransport/Control   GetTransportInfo, Play, Pause, Stop
  POST /MediaRenderer/RenderingControl/Control
                                            GetVolume, SetVolume, GetMute, SetMute

checking the SOAPACTION header, the envelope and InstanceID (and Channel
Master, Speed 1) as a player does: a bad request is answered with UPnP
error 402 and noted "bad ...". A transport action sent to a player that
doesn't coordinate its group is refused with error 800, as a real one
refuses it. Pause of a radio stream is refused with error 701. And on any
address, for the test:

  GET  /fake/state                  each room's state and the groups, as JSON
  POST /fake/play?room=R&radio=1    R plays (radio: a stream that can't pause)
  POST /fake/join?room=R&to=C       R leaves its group for C's
  POST /fake/add?room=R             R joins the household, a group of its own

It prints "listening on ADDR..." once every player serves, then one line per
change it takes ("ROOM Play", "ROOM SetVolume 30", ...). Run it with
Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import json
import sys
import threading
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit
from xml.sax.saxutils import escape, quoteattr

sys.dont_write_bytecode = True  # nothing written beside the sources

SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
SERVICES = {
    "/ZoneGroupTopology/Control": ("ZoneGroupTopology", {"GetZoneGroupState"}),
    "/MediaRenderer/AVTransport/Control": ("AVTransport", {"GetTransportInfo", "Play", "Pause", "Stop"}),
    "/MediaRenderer/RenderingControl/Control": ("RenderingControl", {"GetVolume", "SetVolume", "GetMute", "SetMute"}),
}
BRIDGE = "RINCON_000E58F0F0F001400"

lock = threading.Lock()
players = []  # {"id", "ip", "room", "state", "radio", "volume", "mute"}
groups = []   # [coordinator id, [member ids]]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def by_room(room):
    return next(p for p in players if p["room"] == room)


def group_of(pid):
    return next((g for g in groups if pid in g[1]), None)


def topology():
    out = "<ZoneGroupState><ZoneGroups>"
    for i, (coord, members) in enumerate(groups):
        out += "<ZoneGroup Coordinator=\"%s\" ID=\"%s:%d\">" % (coord, coord, i)
        for m in members:
            p = next(x for x in players if x["id"] == m)
            out += ("<ZoneGroupMember UUID=\"%s\" Location=\"http://%s:1400/xml/device_description.xml\" ZoneName=%s "
                    "SoftwareVersion=\"79.1-56030\" Invisible=\"0\"/>" % (p["id"], p["ip"], quoteattr(p["room"])))
        if i == 0:
            # A Boost beside the players: no room, never a device in Home.
            out += ("<ZoneGroupMember UUID=\"%s\" Location=\"http://192.0.2.250:1400/xml/device_description.xml\" "
                    "ZoneName=\"BOOST\" IsZoneBridge=\"1\"/>" % BRIDGE)
        out += "</ZoneGroup>"
    return out + "</ZoneGroups><VanishedDevices></VanishedDevices></ZoneGroupState>"


def description(p):
    mac = ":".join(p["id"][7 + 2 * i:9 + 2 * i] for i in range(6))
    return ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:ZonePlayer:1</deviceType>"
            "<friendlyName>%s - Sonos One</friendlyName><manufacturer>Sonos, Inc.</manufacturer>"
            "<modelNumber>S18</modelNumber><modelName>Sonos One</modelName><displayName>One</displayName>"
            "<softwareVersion>79.1-56030</softwareVersion><roomName>%s</roomName><MACAddress>%s</MACAddress>"
            "<UDN>uuid:%s</UDN></device></root>\n" % (p["ip"], escape(p["room"]), mac, p["id"]))


def envelope(inner):
    return ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"%s\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/"
            "encoding/\"><s:Body>%s</s:Body></s:Envelope>" % (SOAP_NS, inner))


def fault(code):
    return 500, envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                         "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>%d</errorCode>"
                         "</UPnPError></detail></s:Fault>" % code)


def act(p, service, action, args):
    """One action at player p under lock: (status, body)."""
    urn = "urn:schemas-upnp-org:service:%s:1" % service
    def ok(inner=""):
        return 200, envelope("<u:%sResponse xmlns:u=\"%s\">%s</u:%sResponse>" % (action, urn, inner, action))

    if action == "GetZoneGroupState":
        return ok("<ZoneGroupState>%s</ZoneGroupState>" % escape(topology()))
    if service == "RenderingControl" and args.get("Channel") != "Master":
        say("bad %s %s: channel %r" % (p["room"], action, args.get("Channel")))
        return fault(402)
    if action == "GetVolume":
        return ok("<CurrentVolume>%d</CurrentVolume>" % p["volume"])
    if action == "GetMute":
        return ok("<CurrentMute>%d</CurrentMute>" % (1 if p["mute"] else 0))
    if action == "SetVolume":
        p["volume"] = int(args["DesiredVolume"])
        say("%s SetVolume %d" % (p["room"], p["volume"]))
        return ok()
    if action == "SetMute":
        p["mute"] = args["DesiredMute"] == "1"
        say("%s SetMute %s" % (p["room"], args["DesiredMute"]))
        return ok()
    g = group_of(p["id"])
    if g is not None and g[0] != p["id"]:
        say("refused %s %s: not the coordinator" % (p["room"], action))
        return fault(800)
    if action == "GetTransportInfo":
        return ok("<CurrentTransportState>%s</CurrentTransportState><CurrentTransportStatus>OK"
                  "</CurrentTransportStatus><CurrentSpeed>1</CurrentSpeed>" % p["state"])
    say("%s %s" % (p["room"], action))
    if action == "Play":
        if args.get("Speed") != "1":
            say("bad %s Play: speed %r" % (p["room"], args.get("Speed")))
            return fault(402)
        p["state"] = "PLAYING"
    elif action == "Pause":
        if p["radio"]:
            return fault(701)
        p["state"] = "PAUSED_PLAYBACK"
    else:
        p["state"] = "STOPPED"
    return ok()


def soap_request(path, headers, body):
    """The service, action and arguments of a SOAP request, or the reason it is bad."""
    if path not in SERVICES:
        return None, "no control at %s" % path
    service, actions = SERVICES[path]
    urn = "urn:schemas-upnp-org:service:%s:1" % service
    header = headers.get("SOAPACTION", "")
    if not (header.startswith("\"%s#" % urn) and header.endswith("\"")):
        return None, "SOAPACTION %r at %s" % (header, path)
    action = header[len(urn) + 2:-1]
    if action not in actions:
        return None, "action %s at %s" % (action, path)
    if not headers.get("Content-Type", "").startswith("text/xml"):
        return None, "Content-Type %r" % headers.get("Content-Type")
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        return None, "envelope: %s" % e
    call = root.find("{%s}Body/{%s}%s" % (SOAP_NS, urn, action))
    if root.tag != "{%s}Envelope" % SOAP_NS or call is None:
        return None, "no %s of %s in the envelope" % (action, urn)
    args = {child.tag: child.text or "" for child in call}
    if action != "GetZoneGroupState" and args.get("InstanceID") != "0":
        return None, "%s: InstanceID %r" % (action, args.get("InstanceID"))
    return (service, action, args), None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body="", kind="text/xml; charset=\"utf-8\""):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def me(self):
        ip = self.server.server_address[0]
        return next(p for p in players if p["ip"] == ip)

    def do_GET(self):
        with lock:
            if self.path == "/xml/device_description.xml":
                return self.answer(200, description(self.me()))
            if self.path == "/fake/state":
                return self.answer(200, self.state(), "application/json")
        self.answer(404, "", "text/plain")

    @staticmethod
    def state():
        rooms = {p["room"]: {k: p[k] for k in ("state", "volume", "mute")} for p in players}
        names = {p["id"]: p["room"] for p in players}
        return json.dumps({"rooms": rooms, "groups": [[names[c], [names[m] for m in ms]] for c, ms in groups]})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        url = urlsplit(self.path)
        with lock:
            if url.path.startswith("/fake/"):
                return self.fake(url.path, {k: v[0] for k, v in parse_qs(url.query).items()})
            p = self.me()
            req, why = soap_request(url.path, self.headers, body)
            if req is None:
                say("bad %s: %s" % (p["room"], why))
                status, text = fault(402)
            else:
                status, text = act(p, *req)
        self.answer(status, text)

    def fake(self, path, q):
        p = by_room(q["room"])
        if path == "/fake/play":
            p["state"], p["radio"] = "PLAYING", q.get("radio") == "1"
        elif path == "/fake/join":
            coord = by_room(q["to"])["id"]
            for g in groups:
                if p["id"] in g[1]:
                    g[1].remove(p["id"])
            groups[:] = [g for g in groups if g[1]]
            group_of(coord)[1].append(p["id"])
        elif path == "/fake/add":
            if group_of(p["id"]) is None:
                groups.append([p["id"], [p["id"]]])
        else:
            return self.answer(404, "", "text/plain")
        self.answer(200, self.state(), "application/json")

    def log_message(self, *args):
        pass


def main():
    servers = []
    for i, arg in enumerate(sys.argv[1:]):
        ip, room = arg.split(":", 1)
        pid = "RINCON_347E5C0A1B%02X01400" % (0x2C + i)
        players.append({"id": pid, "ip": ip, "room": room, "state": "STOPPED", "radio": False,
                        "volume": 20 + 15 * i, "mute": False})
        if i < 2:
            groups.append([pid, [pid]])
        servers.append(ThreadingHTTPServer((ip, 1400), Handler))
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    say("listening on %s" % " ".join(p["ip"] for p in players))
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
