"""A black-box DNS-SD peer for the mDNS tests, run with Debian's python3-zeroconf.

  zeroconf_peer.py browse SECONDS IP TYPE...      prints one JSON line per service found
  zeroconf_peer.py publish IP NAME TYPE PORT HOST [KEY=VALUE...]
                                                  prints "ready", then serves until killed
"""
import json
import socket
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, Zeroconf


def browse(seconds, ip, types):
    zc = Zeroconf(interfaces=[ip], ip_version=IPVersion.V4Only)
    found = {}

    def on_change(zeroconf, service_type, name, state_change):
        found[name] = service_type

    ServiceBrowser(zc, types, handlers=[on_change])
    time.sleep(seconds)
    for name, service_type in sorted(found.items()):
        info = zc.get_service_info(service_type, name, timeout=3000)
        if info is None:
            print(json.dumps({"name": name, "resolved": False}), flush=True)
            continue
        props = {k.decode(): (v.decode() if v is not None else None) for k, v in info.properties.items()}
        print(json.dumps({"name": name, "resolved": True, "server": info.server, "port": info.port,
                          "addresses": info.parsed_addresses(), "txt": props}), flush=True)
    zc.close()


def publish(ip, name, service_type, port, host, pairs):
    zc = Zeroconf(interfaces=[ip], ip_version=IPVersion.V4Only)
    props = dict(p.split("=", 1) for p in pairs)
    info = ServiceInfo(service_type, name + "." + service_type, addresses=[socket.inet_aton(ip)],
                       port=int(port), properties=props, server=host)
    zc.register_service(info)
    print("ready", flush=True)
    while True:
        time.sleep(1)


if __name__ == "__main__":
    if sys.argv[1] == "browse":
        browse(float(sys.argv[2]), sys.argv[3], sys.argv[4:])
    else:
        publish(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7:])
