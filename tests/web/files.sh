#!/usr/bin/env bash
# The file editor on the real program, driven as a browser would with curl:
# first-run setup and sign-in, then for bridges.json, matter.json, hue.json
# and irrigation.json: the JSON view hides the stored secret, saving the
# text as shown writes the file back byte for byte with the secret in it,
# saving the form as drawn keeps the secret, a file the helper would refuse
# is refused with its parser's own words and stays as it was, a form drawn
# before the file changed is refused, and removing a file removes it.
#
#   files.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where curl, python3 or network namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools curl python3
  need_netns
  netns_enter
fi

netns_run "$work/run"
bridge="$state/bridge"
mkdir -p "$bridge"
trap web_stop EXIT
web_start "$server" "$state" "$log" 8750 -iface va
web_logged "$log" "web page on port 8750"

base=http://127.0.0.1:8750
jar="$run/cookies"

# page PART: reads a page on stdin and prints one part of it as text:
# "text" (the text area), "alert", "notice", or "form" (the form's fields
# as a browser would post them, urlencoded).
page() {
  python3 -c '
import html, re, sys, urllib.parse
from html.parser import HTMLParser
body, part = sys.stdin.read(), sys.argv[1]
def first(pattern):
    m = re.search(pattern, body, re.S)
    return html.unescape(m.group(1)) if m else ""
if part == "text":
    print(first(r"<textarea name=\"text\"[^>]*>(.*?)</textarea>"), end="")
elif part == "alert":
    print(first(r"<p class=\"alert\" role=\"alert\">(.*?)</p>"), end="")
elif part == "notice":
    print(first(r"<p class=\"notice\" role=\"status\">(.*?)</p>"), end="")
else:
    class Form(HTMLParser):
        def __init__(self):
            super().__init__()
            self.inside, self.fields, self.area, self.select = False, [], None, None
        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            if tag == "form" and a.get("id") == "file-form":
                self.inside = True
            if not self.inside:
                return
            if tag == "input":
                kind = a.get("type", "text")
                if kind == "checkbox":
                    if "checked" in a:
                        self.fields.append((a["name"], a.get("value", "on")))
                elif kind == "password":
                    self.fields.append((a["name"], ""))
                else:
                    self.fields.append((a["name"], a.get("value", "")))
            elif tag == "textarea":
                self.area = [a["name"], ""]
            elif tag == "select":
                self.select = [a["name"], None]
            elif tag == "option" and self.select is not None:
                if self.select[1] is None or "selected" in a:
                    self.select[1] = a.get("value", "")
        def handle_data(self, data):
            if self.area is not None:
                self.area[1] += data
        def handle_endtag(self, tag):
            if tag == "form":
                self.inside = False
            elif tag == "textarea" and self.area is not None:
                self.fields.append(tuple(self.area))
                self.area = None
            elif tag == "select" and self.select is not None:
                self.fields.append((self.select[0], self.select[1] or ""))
                self.select = None
    f = Form()
    f.feed(body)
    print(urllib.parse.urlencode(f.fields), end="")
' "$1"
}

# First-run setup signs this client in.
check "first-run setup" "$(first_run "$base" "$jar" "$(ui_code "$server" "$state")" "correct horse battery")" "303"
check "signed in" "$(web -o /dev/null -w '%{http_code}' "$base/files/hue.json")" "200"

hue='{
  "hue": {
    "app_key": "k3y\"with\\escapes\u00e9",
    "bridge_id": "001788FFFE00ABCD",
    "bridge_ip": "192.0.2.9"
  }
}'
bridges='{
  "bridges": [
    {
      "drivers": [
        "hue"
      ],
      "name": "Lights"
    }
  ]
}'
matter='{
  "drivers": [
    "hue"
  ]
}'
irrigation='{
  "baseline_weekly_minutes": 120,
  "dry_run": true,
  "evening_start_minute": 1200,
  "extra_shoulder_day": true,
  "latitude": 36,
  "longitude": -115.5,
  "max_weekly_minutes": 150,
  "min_weekly_minutes": 30,
  "rain_mm": 2.5,
  "rain_probability": 40,
  "reference_daily_et0_mm": 7,
  "serial": "0123456789ABCDEF",
  "start_minute": 240,
  "timezone": "America/Los_Angeles"
}'

# roundtrip NAME CONTENT REFUSED WORDS: the checks of one file. REFUSED is a
# text its check refuses, WORDS the refusal the page must show.
roundtrip() {
  local name=$1 content=$2 refused=$3 words=$4 shown answer
  printf '%s\n' "$content" >"$bridge/$name"
  cp "$bridge/$name" "$run/$name.orig"

  shown=$(web "$base/files/$name?view=json" | page text)
  if [ "$name" = hue.json ]; then
    check "$name hides its key" "$(grep -c 'k3y' <<<"$shown" || true)" "0"
    check "$name shows the placeholder" "$(grep -c '"app_key": "(saved; leave this to keep it)"' <<<"$shown")" "1"
  else
    check "$name shows as it is" "$shown" "$content"
  fi

  answer=$(web --data-urlencode "action=save" --data-urlencode "text=$shown" "$base/files/$name")
  check "$name saved from the JSON" "$(page notice <<<"$answer")" "Saved. Restart the helper to use it."
  check "$name written back byte for byte" "$(cmp -s "$bridge/$name" "$run/$name.orig" && echo same)" "same"

  answer=$(web "$base/files/$name")
  answer=$(web --data "$(page form <<<"$answer")" "$base/files/$name")
  check "$name saved from the form" "$(page notice <<<"$answer") $(page alert <<<"$answer")" \
    "Saved. Restart the helper to use it. "
  check "$name keeps its values through the form" "$(python3 -c '
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:])
print("kept" if a.get("hue", {}).get("app_key") == b.get("hue", {}).get("app_key") else "lost")' \
    "$run/$name.orig" "$bridge/$name")" "kept"
  cp "$bridge/$name" "$run/$name.saved"

  answer=$(web --data-urlencode "action=save" --data-urlencode "text=$refused" "$base/files/$name")
  check "$name refused in its parser's words" "$(page alert <<<"$answer")" "Not saved: $words"
  check "$name left as it was" "$(cmp -s "$bridge/$name" "$run/$name.saved" && echo same)" "same"
  answer=$(web --data-urlencode "action=save" --data-urlencode "text={\"a\": " "$base/files/$name")
  check "$name refused when it isn't JSON" "$(page alert <<<"$answer")" "Not saved: not valid JSON"
  check "$name still left as it was" "$(cmp -s "$bridge/$name" "$run/$name.saved" && echo same)" "same"
}

roundtrip hue.json "$hue" '{"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"10"}}' \
  'hue.json: time: missing unit in duration "10"'
roundtrip bridges.json "$bridges" '{"bridge": []}' 'bridges.json: json: unknown field "bridge"'
roundtrip matter.json "$matter" '{"drivers": ["hue", "hue"]}' 'matter.json: hue listed twice'
roundtrip irrigation.json "$irrigation" '{"rain_mmm": 3}' 'irrigation.json: json: unknown field "rain_mmm"'

# A form drawn before the program changed the file is refused, and the
# program's change stays.
printf '%s\n' "$hue" >"$bridge/hue.json"
answer=$(web "$base/files/hue.json")
printf '%s\n' "$hue" | sed 's/192.0.2.9/192.0.2.10/' >"$bridge/hue.json"
cp "$bridge/hue.json" "$work/hue.json.changed"
answer=$(web --data "$(page form <<<"$answer")" "$base/files/hue.json")
check "a stale form is refused" "$(page alert <<<"$answer")" \
  "Not saved: hue.json changed since it was opened; reload it and make your change again"
check "the change made meanwhile stays" "$(cmp -s "$bridge/hue.json" "$work/hue.json.changed" && echo same)" "same"

# The hidden key goes back only to its own place.
printf '%s\n' "$hue" >"$bridge/hue.json"
moved='{"hue": {"bridge_id": "001788FFFE00ABCD", "bridge_ip": "192.0.2.9"}, "x": {"app_key": "(saved; leave this to keep it)"}}'
answer=$(web --data-urlencode "action=save" --data-urlencode "text=$moved" "$base/files/hue.json")
check "a moved key is refused" "$(page alert <<<"$answer")" \
  "Not saved: a hidden secret moved; type it again at x.app_key"

answer=$(web --data-urlencode "action=delete" "$base/files/irrigation.json")
check "irrigation.json removed" "$(page notice <<<"$answer")" \
  "irrigation.json is gone. Restart the helper to turn its devices off."
check "irrigation.json is gone from the disk" "$(test -e "$bridge/irrigation.json" && echo there || echo gone)" "gone"
check "an unknown file" "$(web -o /dev/null -w '%{http_code}' "$base/files/nope.json")" "404"
exit $fail
