# The fake SimpliSafe cloud of the SimpliSafe end-to-end scripts, sourced
# after peers.sh (or web.sh) once run_dir has run.

# simplisafe_cloud FAKE: starts FAKE (brivanta-fake-simplisafe-cloud) in
# $run/cloud, waits until it serves and exports the environment that points
# brivanta-server at it.
simplisafe_cloud() {
  mkdir -p "$run/cloud"
  "$1" "$run/cloud" >"$run/cloud.log" 2>&1 &
  peers+=($!)
  started "$run/cloud.log" '^ready$' "the fake cloud"
  set -a
  # shellcheck disable=SC1091
  . "$run/cloud/env"
  set +a
}
