#!/usr/bin/env bash
# Shows the whole self-update on a temporary root: 7.0.7.232 installed, the
# service running with its self-update task, an HTTPS feed server on
# 127.0.0.1 offering 7.0.7.233 (with the installer stand-in carrying that
# build). The service hands over to the updater, which downloads and checks
# the installer, waits for the service to let go (the service looks 60 s
# after it started the updater), runs the installer, which replaces the
# program folder, records 7.0.7.233 and starts the service again.
# Usage: scripts/selfupdate-demo.sh   (takes about 90 s; nothing outside the root is touched)
# QUILLARY_BUILD_DIR names an existing build folder to use instead of build-run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLARY_BUILD_DIR:-$here/build-run}"

if [ -z "${QUILLARY_BUILD_DIR:-}" ]; then
  bash "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLARY_BUILD_TESTS=OFF -DQUILLARY_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --parallel "${QUILLARY_JOBS:-$(nproc)}" --target MvQuillarySvc MvQuillaryUpdater quillary_installer

root="${QUILLARY_RUN_ROOT:-$(mktemp -d /tmp/quillary-selfupdate-XXXXXX)}"
export QUILLARY_ROOT="$root" HOME="$root/home" TMPDIR="$root/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
unset http_proxy https_proxy HTTPS_PROXY all_proxy
mkdir -p "$HOME" "$TMPDIR"
data="$root/var/lib/quillary/ProgramData/Melverin"
program="$root/opt/quillary/Melverin/Quillary"
feed="$root/feed"
mkdir -p "$data/Quillary" "$program" "$feed/files" "$root/newbuild"
echo "Root: $root"

# The feed's TLS certificate for 127.0.0.1, and the feed server.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$root/tls.key" -out "$root/tls.pem" 2>/dev/null
python3 "$here/MvQuillaryUpdater/tests/feed_server.py" --root "$feed" --cert "$root/tls.pem" --key "$root/tls.key" \
  --port-file "$root/feed.port" --requests "$root/requests.log" &
feed_pid=$!
service_pid=""
cleanup() {
  kill "$feed_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  new=$(sed -n 's/^started service pid=//p' "$data/Quillary/installer.report" 2>/dev/null | tail -1)
  [ -n "$new" ] && kill "$new" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$root/feed.port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$root/feed.port")"

# Trust: the build's development CA signs the programs and the installer.
cat > "$data/Quillary/suite.ini" <<INI
[Trust]
CABundle=$build/devcert/ca.cert.pem
[Network]
TlsCABundle=$root/tls.pem
ConnectivityCheckUrl=$url/
INI
sign() {
  openssl cms -sign -binary -md sha256 -nosmimecap -in "$1" -signer "$build/devcert/codesign.cert.pem" \
    -inkey "$build/devcert/codesign.key.pem" -certfile "$build/devcert/ca.cert.pem" -outform DER -out "$1.p7s"
}

# A build of version $2 in folder $1.
stage() {
  for f in MvQuillarySvc MvQuillarySvc.p7s MvQuillaryUpdater MvQuillaryUpdater.p7s; do cp "$build/bin/$f" "$1/"; done
  printf '[Update]\nversion=%s\ncheck_for_updates=1\nurl=%s/update.xml\n' "$2" "$url" > "$1/update.ini"
}
stage "$program" 7.0.7.232
stage "$root/newbuild" 7.0.7.233
"$build/bin/quillary_installer" --register "$program" 7.0.7.232

# The installer: the stand-in with the new build appended, signed.
tar -c -C "$root/newbuild" . > "$root/newbuild.tar"
python3 - "$build/bin/quillary_installer" "$root/newbuild.tar" "$feed/files/MvQuillary-installer" <<'PY'
import struct, sys
program, archive, out = sys.argv[1:]
payload = open(archive, "rb").read()
open(out, "wb").write(open(program, "rb").read() + payload + struct.pack("<Q", len(payload)) + b"QYINSTv1")
PY
sign "$feed/files/MvQuillary-installer"
cat > "$feed/update.xml" <<XML
<?xml version="1.0"?>
<installerInformation>
  <version>7.0.7.233</version>
  <downloadLocationList><downloadLocation><url>$url/files/</url></downloadLocation></downloadLocationList>
  <platformFileList><file><platform>windows</platform><filename>MvQuillary-installer</filename></file></platformFileList>
</installerInformation>
XML

# The service: self-update on, first run a second after it is scheduled.
printf '[General]\nAutoSelfUpdate=true\nSelfUpdateRunDelay=1000\n' > "$data/Melverin Quillary Service.ini"
echo '{"sessions": []}' > "$root/sessions.json"
QUILLARY_SESSIONS_FILE="$root/sessions.json" "$program/MvQuillarySvc" >/dev/null 2>&1 &
service_pid=$!
echo "Service $service_pid started with 7.0.7.232; waiting for the self-update (about 70 s)..."
for _ in $(seq 180); do
  grep -q '^started service pid=' "$data/Quillary/installer.report" 2>/dev/null && break
  sleep 1
done
echo "--- feed requests"; cat "$root/requests.log"
echo "--- updater log (public copy)"; cat "$root/var/lib/quillary/Public/Documents/Melverin/MvQuillaryUpdater/MvQuillaryUpdater.log"
echo "--- installer"; cat "$data/Quillary/installer.report"
echo "--- program folder's update.ini"; cat "$program/update.ini"
echo "--- installed version (registry)"
grep -B1 '"name": "Version"' "$root/var/lib/quillary/registry/HKLM.json" | sed -n 's/.*"data": "\(.*\)",/\1/p'
