# The home network of the Nanoleaf end-to-end tests, sourced by their
# scripts after peers.sh. nanoleaf_lan RUN, run in the test's namespace:
# home_lan with two controllers, 192.0.2.2 and 192.0.2.3, and multicast
# routed, so a browse on the default interface goes there; then, in the
# second namespace, the fake controllers (internal/drivers/nanoleaf/testing/
# fake_nanoleaf.py) on port 16021 of each, the first in pairing mode and the
# second refusing to pair, and their _nanoleafapi._tcp announcements by
# python3-zeroconf; their output in RUN/fake.log, RUN/refusing.log and
# RUN/mdns*.log and their process ids in peers (stop_all ends them). It
# waits until all serve.
nanoleaf_token=s3cr3tT0kenAbCdEf0123456789xyzW
nanoleaf_lan() {
  local dir="$1" root
  home_lan -m 192.0.2.2 192.0.2.3
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local fake="$root/internal/drivers/nanoleaf/testing/fake_nanoleaf.py"
  local peer="$root/tandrel/mdns/testdata/zeroconf_peer.py"
  serve_there "$dir/fake.log" /usr/bin/python3 "$fake" 192.0.2.2 pairing "Shapes 4F2A" S19124C8036 "$nanoleaf_token"
  serve_there "$dir/refusing.log" /usr/bin/python3 "$fake" 192.0.2.3 refusing "Canvas 11B0" S20011B0001 other-token
  serve_there "$dir/mdns.log" /usr/bin/python3 "$peer" publish 192.0.2.2 "Shapes 4F2A" _nanoleafapi._tcp.local. 16021 \
    shapes-4f2a.local. id=4F:2A:11:22:33:44 md=NL42 srcvers=9.2.4
  serve_there "$dir/mdns2.log" /usr/bin/python3 "$peer" publish 192.0.2.3 "Canvas 11B0" _nanoleafapi._tcp.local. 16021 \
    canvas-11b0.local. id=11:B0:11:22:33:44 md=NL29 srcvers=9.2.4
  started "$dir/fake.log" "^listening on" "the fake Nanoleaf controller"
  started "$dir/refusing.log" "^listening on" "the refusing fake Nanoleaf controller"
  started "$dir/mdns.log" ready "the announcement"
  started "$dir/mdns2.log" ready "the second announcement"
}
