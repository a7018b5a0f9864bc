#!/usr/bin/env bash
# The reolink command end to end, as a user runs it: a fake cabled camera
# (brivanta-fake-reolink-stream) on port 9000 of a home-network address inside a
# private network namespace, a saved camera in accounts.json, then
# "reolink dump" prints the camera's documents, "reolink settings" reads and
# changes its brightness, "reolink secure-video" saves the choice, and
# "reolink probe -password -video -sharper" watches both streams and writes
# the sharper view through Debian's ffmpeg into an owner-only file that
# ffprobe reads as 1080-line H.264.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_REOLINK_BINARY
#
# Exit 77 (skipped) where ffmpeg, ffprobe or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"

if outside "$@"; then
  fake=$(realpath "$3")
  need_built "$fake" brivanta-fake-reolink-stream
  need_netns
  if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
    echo "skipped: ffmpeg and ffprobe are not installed (scripts/deps.sh installs them)" >&2
    exit 77
  fi
  netns_enter "$fake"
fi
fake=$4
peers=()
trap stop_all EXIT

ip link set lo up
ip addr add 192.168.77.2/24 dev lo
run_dir "$work/run"
cam=192.168.77.2

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=15 -t 4 -c:v libx264 \
  -profile:v baseline -pix_fmt yuv420p -g 15 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "$run/clip.h264" ||
  fail "ffmpeg made no clip"
reolink_camera "$fake" "$cam" "$run/clip.h264"

# The documents, decrypted, as the camera sent them.
out=$("$server" reolink dump -dir "$state" -camera drive -cmd 26,104 2>&1) || fail "reolink dump: $out"
grep -q '^== 26 picture (Image/Isp): 200$' <<<"$out" || fail "reolink dump printed: $out"
grep -q '<bright>128</bright>' <<<"$out" || fail "no picture document in: $out"
grep -q '^== 104 clock (General): 200$' <<<"$out" || fail "reolink dump printed: $out"
out=$("$server" reolink dump -dir "$state" -camera Drive -cmd 1 2>&1) && fail "reolink dump -cmd 1 worked: $out"
[ "$out" = "brivanta-server: -cmd: 1 isn't one of the read-only commands here" ] || fail "reolink dump -cmd 1: $out"

# Read, change, read again.
out=$("$server" reolink settings -dir "$state" -camera S510 2>&1) || fail "reolink settings: $out"
grep -q '^bright     128            Brightness (0 to 255): ' <<<"$out" || fail "reolink settings printed: $out"
out=$("$server" reolink settings -dir "$state" -camera Drive bright=40 2>&1) || fail "reolink settings bright=40: $out"
grep -q '^bright     40  ' <<<"$out" || fail "reolink settings bright=40 printed: $out"
out=$("$server" reolink settings -dir "$state" -camera Drive 2>&1) || fail "reolink settings: $out"
grep -q '^bright     40  ' <<<"$out" || fail "the camera did not keep 40: $out"

out=$("$server" reolink secure-video -dir "$state" -camera DRIVE on 2>&1) || fail "reolink secure-video: $out"
[ "$out" = "Drive: secure video on. Restart the helper, then remove the camera from Home and add it again." ] ||
  fail "reolink secure-video printed: $out"
grep -q '"secure_video": true' "$state/bridge/accounts.json" || fail "secure_video not saved: $(cat "$state/bridge/accounts.json")"
[ "$(stat -c %a "$state/bridge/accounts.json")" = 600 ] || fail "accounts.json is not owner-only"

# The probe: the password typed, both streams watched, the sharper view.
out=$(echo secret-pass1 | "$server" reolink probe -addr "$cam" -password -video -sharper "$run/sharp.h264" 2>&1) ||
  fail "reolink probe: $out"
grep -q "^Camera password to try: Reolink at $cam: the password worked$" <<<"$out" || fail "reolink probe printed: $out"
grep -q '^name "Drive", model "RLC-510A", serial "S510", firmware ""$' <<<"$out" || fail "reolink probe printed: $out"
grep -q '^subStream: H264 320x240 at 15 fps, ' <<<"$out" || fail "no sub-stream line: $out"
grep -q '^mainStream: H264 320x240 at 15 fps, ' <<<"$out" || fail "no main-stream line: $out"
grep -q "^sharper: [1-9][0-9]* pictures, .* of video in 10s; written to $run/sharp.h264$" <<<"$out" ||
  fail "no sharper line: $out"
grep -q secret-pass1 <<<"$out" && fail "the probe printed the password"
[ "$(stat -c %a "$run/sharp.h264")" = 600 ] || fail "the sharper file is not owner-only"
probed=$(ffprobe -v error -show_entries stream=codec_name,height -of csv=p=0 "$run/sharp.h264" 2>&1) ||
  fail "ffprobe: $probed"
[ "$probed" = "h264,1080" ] || fail "ffprobe read: $probed"
echo done
