# The fake Ring cloud of the Ring end-to-end scripts, sourced after peers.sh
# (or web.sh) once run_dir has run.

# ring_cloud FAKE PASSWORD [FLAG...]: starts FAKE (brivanta-fake-ring-cloud)
# in $run/cloud with the account me@example.com, that password and the code
# 246810, a doorbell, a camera with a light and a chime, and the further
# flags; waits until it serves and exports the environment that points
# brivanta-server at it.
ring_cloud() {
  cat >"$run/devices.json" <<'JSON'
{"doorbots": [{"id": 1, "description": "Front door", "location_id": "L1"}],
 "stickup_cams": [{"id": 2, "description": "Yard", "location_id": "L1", "led_status": "off"}],
 "chimes": [{"id": 5, "description": "Hall", "location_id": "L1"}]}
JSON
  mkdir -p "$run/cloud"
  "$1" -email me@example.com -password "$2" -code 246810 -devices "$run/devices.json" "${@:3}" "$run/cloud" \
    >"$run/cloud.log" 2>&1 &
  peers+=($!)
  started "$run/cloud.log" '^ready$' "the fake cloud"
  set -a
  # shellcheck disable=SC1091
  . "$run/cloud/env"
  set +a
}
