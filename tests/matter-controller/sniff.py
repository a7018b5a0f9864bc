"""Records the UDP datagrams to and from one port on one interface, with the
kernel's receive timestamps, until SIGTERM: one line per datagram,

    <epoch ns> <source ip> <source port> <destination ip> <destination port> <payload bytes>

IFACE "any" listens on every interface. Each datagram is recorded once, where
it is received: the copies seen leaving an interface are skipped. For the
benchmark, inside its private network namespace, where a datagram between
controller and device crosses either the loopback interface or the veth pair
(the server's socket is tied to its interface).

    python3 sniff.py IFACE PORT OUT
"""
import ipaddress
import signal
import socket
import struct
import sys

ETH_P_ALL = 0x0003
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
PACKET_OUTGOING = 4


def parse(frame):
    """(src, sport, dst, dport, payload length) of a UDP frame, or None."""
    ethertype = struct.unpack_from("!H", frame, 12)[0]
    ip = frame[14:]
    if ethertype == 0x0800 and len(ip) >= 20 and ip[9] == 17:
        ihl = (ip[0] & 0x0F) * 4
        src, dst = ipaddress.ip_address(ip[12:16]), ipaddress.ip_address(ip[16:20])
        udp = ip[ihl:]
    elif ethertype == 0x86DD and len(ip) >= 40 and ip[6] == 17:
        src, dst = ipaddress.ip_address(ip[8:24]), ipaddress.ip_address(ip[24:40])
        udp = ip[40:]
    else:
        return None
    if len(udp) < 8:
        return None
    sport, dport, length = struct.unpack_from("!HHH", udp, 0)
    return src, sport, dst, dport, length - 8


def main():
    iface, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    if iface != "any":
        s.bind((iface, 0))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    # Past the system's default limit (root only): a burst of report chunks
    # must not overflow the socket while the recorder writes.
    SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)
    s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    with open(out, "w") as f:
        while True:
            frame, anc, _, addr = s.recvmsg(65600, socket.CMSG_SPACE(16))
            if addr[2] == PACKET_OUTGOING:
                continue  # the received copy is the one kept
            got = parse(frame)
            if got is None or port not in (got[1], got[3]):
                continue
            ns = 0
            for level, kind, data in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", data[:16])
                    ns = sec * 1_000_000_000 + nsec
            src, sport, dst, dport, n = got
            f.write(f"{ns} {src} {sport} {dst} {dport} {n}\n")
            f.flush()


if __name__ == "__main__":
    main()
