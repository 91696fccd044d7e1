#!/usr/bin/env bash
# Staging of a 200 MB hda1.tgz by the shipped (i386) updater, next to xz and
# mv run by hand. Usage: bench/staging.sh BUILD_DIR
set -euo pipefail
exec "${1:?build directory}/bench/bench_staging"
