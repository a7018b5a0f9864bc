# The home network of the Broadlink end-to-end tests, sourced by their
# scripts after peers.sh. broadlink_lan FAKE LOG, run in the test's
# namespace: home_lan with the blaster at 192.0.2.2, then, in the second
# namespace, the emulated blaster FAKE (an RM of type 0x2737 named "Living
# room", whose remote's button sends 2600a1b2c3d4e5f601020304 and which
# refuses to send 2600dead) on UDP port 80, as a real one listens, its
# output in LOG. It waits until it serves.
broadlink_lan() {
  home_lan 192.0.2.2
  serve_there "$2" "$1" 192.0.2.2:80 34ea34c1a2b3 0x2737 "Living room" 2600a1b2c3d4e5f601020304 \
    2600dead
  started "$2" "^listening on" "the emulated Broadlink blaster"
}
