#!/usr/bin/env bash
# Installs the dependencies, builds the suite and runs the service's main job
# in the foreground on a temporary root (nothing outside that folder is
# touched). Stop it with Ctrl-C.
# Usage: scripts/run.sh [service switches...]
# The root is $QUILLARY_RUN_ROOT when set, else a new temporary folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-run"

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLARY_BUILD_TESTS=OFF -DQUILLARY_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"

root="${QUILLARY_RUN_ROOT:-$(mktemp -d /tmp/quillary-XXXXXX)}"
mkdir -p "$root/home"
export QUILLARY_ROOT="$root"
export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
# The build signs the suite's programs with its development identity; its CA
# is the trust anchor the signature checks use on this root.
trust="$root/var/lib/quillary/ProgramData/Melverin/Quillary/trust"
mkdir -p "$trust"
cp "$build/devcert/ca.cert.pem" "$trust/ca.pem"
echo "Root: $root"
exec "$build/bin/MvQuillarySvc" "$@"
