# Runs `simplisafe add` on a pseudo-terminal as a user would: waits for the
# sign-in address and the request to paste, opens the address (the fake
# sign-in page redirects to the app's callback address at once), and pastes
# that callback address. Writes everything the terminal showed to standard
# output and ends with the command's exit status; 3 when no prompt came.
#
#   /usr/bin/python3 paste.py ROOTS_PEM -- COMMAND [ARG...]
import http.client
import os
import re
import ssl
import sys
import urllib.parse

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from pty_session import Session  # noqa: E402

args = sys.argv[1:]
roots = args[0]
s = Session(args[args.index("--") + 1:], "paste.py")
s.wait_for("Chrome's console): ", 0, "no request to paste")
m = re.search(rb"(https://\S+/authorize\?\S+)", s.seen)
if not m:
    s.fail("no sign-in address")
url = urllib.parse.urlsplit(m.group(1).decode())
conn = http.client.HTTPSConnection(url.hostname, url.port, context=ssl.create_default_context(cafile=roots))
conn.request("GET", url.path + "?" + url.query)
reply = conn.getresponse()
location = reply.getheader("Location") or ""
if reply.status != 302 or not location.startswith("com.simplisafe.mobile://"):
    s.fail("the sign-in page answered %d %r" % (reply.status, location))
s.type_line(location)
s.finish()
