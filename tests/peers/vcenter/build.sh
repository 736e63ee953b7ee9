#!/usr/bin/env bash
# Builds the simulated vCenter offline in GOPATH mode against Debian's packaged govmomi sources.
# Usage: build.sh <output binary> <cache folder>
set -euo pipefail
out="$1"
cache="$2"
src="$(cd "$(dirname "$0")" && pwd)"
gopath="$(dpkg -L golang-github-vmware-govmomi-dev 2>/dev/null | grep -m1 '/gocode$' || true)"
[ -n "$gopath" ] || gopath=/usr/share/gocode
mkdir -p "$cache/gocache" "$cache/tmp" "$(dirname "$out")"
cd "$src"
env -u GOFLAGS GO111MODULE=off GOPATH="$gopath" GOPROXY=off GOTOOLCHAIN=local \
  GOCACHE="$cache/gocache" GOTMPDIR="$cache/tmp" CGO_ENABLED=0 \
  go build -trimpath -o "$out.new" .
mv "$out.new" "$out"
