"""Announces the fake TV as Android TVs do, with Debian's python3-zeroconf.

  announce.py IP NAME PORT HOST

Prints "ready", then serves until killed. The TVs' service name,
_androidtvremote2, is one byte longer than DNS-SD's rule allows, and
zeroconf refuses to announce it; its check of the instance name is relaxed
here, so the announcement goes out as the TVs' own do.
"""
import socket
import sys
import time

import zeroconf._core as core
from zeroconf import IPVersion, ServiceInfo, Zeroconf

core.instance_name_from_service_info = lambda info: info.name[: -len(info.type) - 1]

ip, name, port, host = sys.argv[1:5]
kind = "_androidtvremote2._tcp.local."
zc = Zeroconf(interfaces=[ip], ip_version=IPVersion.V4Only)
zc.register_service(ServiceInfo(kind, name + "." + kind, addresses=[socket.inet_aton(ip)], port=int(port),
                                properties={"bt": "00:11:22:33:44:55"}, server=host))
print("ready", flush=True)
while True:
    time.sleep(3600)
