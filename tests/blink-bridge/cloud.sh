# The fake Blink cloud of the Blink end-to-end scripts, sourced after
# peers.sh (or web.sh) once run_dir has run.

# blink_cloud FAKE: starts FAKE (brivanta-fake-blink-cloud) in $run/cloud,
# its requests logged in $run/cloud.log, waits until it serves and exports
# the environment that points brivanta-server at it.
blink_cloud() {
  mkdir -p "$run/cloud"
  "$1" "$run/cloud" >"$run/cloud.log" 2>&1 &
  peers+=($!)
  started "$run/cloud.log" '^ready$' "the fake cloud"
  set -a
  # shellcheck disable=SC1091
  . "$run/cloud/env"
  set +a
}
