#!/usr/bin/env python3
"""The mail server's edge cases, spoken by python3's smtplib to the helper's
mail-in server as a camera's mail client would reach it. Prints one line per
case and "FAIL <case>: <why>" for each that fails; exits 1 if any failed.

    smtp_edges.py HOST PORT MAILBOX DOMAIN PASSWORD
"""
import base64
import smtplib
import sys

host, port, box, domain, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
address = f"{box}@{domain}"
failed = []


def expect(name, got, code, text=None):
    c, msg = got
    msg = msg.decode() if isinstance(msg, bytes) else msg
    if c != code or (text is not None and text not in msg):
        failed.append(name)
        print(f"FAIL {name}: {c} {msg!r}, want {code} {text!r}")
    else:
        print(f"ok {name}")


def session():
    s = smtplib.SMTP(timeout=20)
    expect("greeting", s.connect(host, port), 220, "brivanta-helper ESMTP")
    return s


def plain(user, pw):
    return base64.b64encode(f"\0{user}\0{pw}".encode()).decode()


s = session()
code, ehlo = s.ehlo("camera")
lines = ehlo.decode().split("\n")
expect("ehlo", (code, ehlo), 250)
for want in ("AUTH PLAIN LOGIN", "SIZE 4194304", "8BITMIME", "PIPELINING"):
    if want not in lines:
        failed.append(f"ehlo {want}")
        print(f"FAIL ehlo: no {want!r} in {lines}")
expect("starttls is not offered", s.docmd("STARTTLS"), 502, "5.5.1 not here")
expect("help", s.docmd("HELP"), 502, "5.5.1 not here")
expect("mail before auth", s.docmd("MAIL", "FROM:<cam@x>"), 530, "5.7.0")
expect("auth other mechanism", s.docmd("AUTH", "CRAM-MD5"), 504, "5.5.4 PLAIN or LOGIN")
expect("auth wrong password", s.docmd("AUTH", "PLAIN " + plain(address, password + "x")), 535, "5.7.8")
expect("auth unknown mailbox", s.docmd("AUTH", "PLAIN " + plain(f"cam-nobody@{domain}", password)), 535, "5.7.8")
expect("auth login prompt", s.docmd("AUTH", "LOGIN"), 334, "VXNlcm5hbWU6")
expect("auth login cancelled", s.docmd("*"), 501, "5.0.0 cancelled")
expect("auth plain at once", s.docmd("AUTH", "PLAIN " + plain(address, password)), 235, "2.7.0")
expect("rcpt before mail", s.docmd("RCPT", f"TO:<{address}>"), 503, "5.5.1 MAIL first")
expect("mail", s.docmd("MAIL", "FROM:<cam@x> SIZE=100"), 250, "2.1.0")
expect("rcpt another domain", s.docmd("RCPT", f"TO:<{box}@example.org>"), 550, "5.1.1 no such mailbox")
expect("rcpt unknown mailbox", s.docmd("RCPT", f"TO:<cam-nobody@{domain}>"), 550, "5.1.1")
expect("rcpt without @", s.docmd("RCPT", f"TO:<{box}>"), 550, "5.1.1")
expect("rcpt domain in capitals", s.docmd("RCPT", f"TO:<{box}@{domain.upper()}>"), 250, "2.1.5")
expect("rcpt without brackets", s.docmd("RCPT", f"TO: {address}"), 250, "2.1.5")
for i in range(14):
    s.docmd("RCPT", f"TO:<{address}>")
expect("17th rcpt", s.docmd("RCPT", f"TO:<{address}>"), 452, "4.5.3 too many recipients")
expect("rset", s.docmd("RSET"), 250, "2.0.0")
expect("data after rset", s.docmd("DATA"), 503, "5.5.1 RCPT first")
expect("line too long", s.docmd("NOOP", "x" * 5000), 500, "5.5.2 line too long")
expect("session goes on", s.docmd("NOOP"), 250, "2.0.0")
expect("vrfy", s.docmd("VRFY", box), 252, "2.5.0")
expect("quit", s.docmd("QUIT"), 221, "2.0.0 bye")
s.close()

# A message through smtplib's own sign-in (LOGIN) and sending.
s = session()
s.ehlo("camera")
s.login(address, password)
try:
    refused = s.sendmail("cam@x", [address], f"Subject: =?UTF-8?B?{base64.b64encode('Bewegung'.encode()).decode()}?=\r\n\r\nmotion\r\n")
    print("ok sendmail" if not refused else f"FAIL sendmail: {refused}")
    if refused:
        failed.append("sendmail")
except smtplib.SMTPException as e:
    failed.append("sendmail")
    print(f"FAIL sendmail: {e}")
s.quit()

sys.exit(1 if failed else 0)
