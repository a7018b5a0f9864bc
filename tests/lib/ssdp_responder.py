"""The SSDP side of the fake devices of the end-to-end tests: a socket on
port 1900 that joined 239.255.255.250 on the device's address, and a task
answering each M-SEARCH with the datagrams the device gives for its search
target. The fakes load it from this folder:

  sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tests/lib"))
  import ssdp_responder
  ssdp_responder.start(addr, lambda st: [reply, ...], say)

replies(st) gives the answers (texts) for a search target, none for a search
the device ignores; say(line) is told "search from HOST:PORT" for each search
answered.
"""
import re
import socket
import struct
import threading


def _socket(addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(addr)))
    return s


def _answer(s, replies, say):
    while True:
        data, sender = s.recvfrom(4096)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        st = re.search(r"^ST:\s*(.*?)\s*$", text, re.M | re.I)
        answers = replies(st.group(1) if st else "")
        if not answers:
            continue
        say("search from %s:%d" % sender)
        for reply in answers:
            s.sendto(reply.encode(), sender)


def start(addr, replies, say):
    """Joins the group on addr (before it returns) and answers searches on a
    task of its own."""
    s = _socket(addr)
    threading.Thread(target=_answer, args=(s, replies, say), daemon=True).start()
