#!/usr/bin/env bash
# Installs what the build and the tests need, with apt-get, when something is missing.
set -euo pipefail
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd clang++ || need+=(clang)
have_cmd x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
have_cmd wine || need+=(wine)
have_pkg wine64 || need+=(wine64)
have_cmd Xvfb || need+=(xvfb)
have_cmd xauth || need+=(xauth)
have_cmd python3 || need+=(python3)
# End-to-end tests and the demo: drive windows, the clipboard and screenshots on Xvfb displays.
have_cmd xdotool || need+=(xdotool)
have_cmd xclip || need+=(xclip)
have_cmd import || need+=(imagemagick)
have_cmd ccache || need+=(ccache)
# The relay benchmark sets kelu-relay beside socat, the forward an operator would otherwise use.
have_cmd socat || need+=(socat)
# Wine draws the sessions screen's Arabic texts with a system font that covers Arabic.
have_pkg fonts-dejavu-core || need+=(fonts-dejavu-core)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
have_pkg libasio-dev || need+=(libasio-dev)
# kelu-relay's command line.
have_pkg libcli11-dev || need+=(libcli11-dev)
# kelu-relay's fleet mode keeps its directory in Redis; the fleet tests start their own server.
have_pkg libhiredis-dev || need+=(libhiredis-dev)
have_cmd redis-server || need+=(redis-server)
# The deployment file beside the executable is JSON.
have_pkg nlohmann-json3-dev || need+=(nlohmann-json3-dev)
have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
# Cryptography: libgcrypt for the native build and, as static libraries, for the Windows build.
have_pkg libgcrypt20-dev || need+=(libgcrypt20-dev)
have_pkg libgcrypt-mingw-w64-dev || need+=(libgcrypt-mingw-w64-dev)
have_pkg libgpg-error-mingw-w64-dev || need+=(libgpg-error-mingw-w64-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi
