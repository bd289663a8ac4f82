#!/usr/bin/env bash
# Builds the Windows libraries the window and USB HID need, once, from the
# sources Debian ships for the host's own versions: Qt (qt6-base, shared
# DLLs with the mingw runtime linked into each, so nothing but Qt's own DLLs
# goes beside isp.exe) and hidapi (its Windows back end,
# a static library). Each lands in a cache folder outside the source tree and
# is reused while its stamp file names the same recipe (the flags and
# patches below; change the recipe word when they change):
#   ${XDG_CACHE_HOME:-$HOME/.cache}/isp/mingw-qt-<version>
#   ${XDG_CACHE_HOME:-$HOME/.cache}/isp/mingw-hidapi-<version>
# Remove a folder (or all of ${XDG_CACHE_HOME:-$HOME/.cache}/isp) to build it
# again. Prints the two install folders as "qt=DIR" and "hidapi=DIR".
#
# The sources come through apt-get with a private configuration: a sources
# list made at run time from the system's own apt sources, the same
# addresses with deb-src, and private state folders, so the system's apt
# setup is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cache=${ISP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/isp}
jobs=${ISP_DEPS_JOBS:-${ISP_JOBS:-$(nproc)}}
qt_version=6.4.2
hidapi_version=0.13.1
qt=$cache/mingw-qt-$qt_version
hidapi=$cache/mingw-hidapi-$hidapi_version
qt_recipe="qt 1: shared, static runtime, no tablet events, no sql, no dbus"
hidapi_recipe="hidapi 3: static, no exports, wine patch (optional interface property, SetupAPI list)"
built() { [[ -f $1/.isp-built && $(cat "$1/.isp-built") == "$2" ]]; }
mkdir -p "$cache"

log() { echo "windows-deps: $*" >&2; }

# Writes the private apt configuration and fetches the package lists once.
private_apt() {
  local apt=$cache/apt
  export APT_CONFIG=$apt/apt.conf
  [[ -f $apt/ready ]] && return 0
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  local f out
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    out=$apt/sources.list.d/$(basename "$f")
    case $f in
      *.sources) sed -E 's/^(Types:).*/\1 deb-src/' "$f" >"$out" ;;
      *) sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$out.list" && mv "$out.list" "$out" ;;
    esac
  done
  cat >"$APT_CONFIG" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Debug::NoLocking "true";
APT::Get::Only-Source "true";
EOF
  log "fetching the source package lists"
  apt-get update -qq -o APT::Sandbox::User=root >&2
  touch "$apt/ready"
}

# Unpacks Debian source package $1 (the host's version if the archive has
# it, else the newest) into folder $2 and checks its upstream version is $3.
fetch_source() {
  local pkg=$1 dest=$2 want=$3 version
  private_apt
  rm -rf "$dest" && mkdir -p "$dest"
  version=$(dpkg-query -W -f '${source:Version}' "$4" 2>/dev/null || true)
  log "fetching the source of $pkg${version:+ $version}"
  (cd "$dest" && { [[ -n $version ]] && apt-get source -qq --download-only "$pkg=$version" -o APT::Sandbox::User=root >&2 ||
    apt-get source -qq --download-only "$pkg" -o APT::Sandbox::User=root >&2; })
  local dsc
  dsc=$(ls "$dest"/*.dsc | head -n1)
  [[ $(basename "$dsc") == "${pkg}_${want}"* ]] || { log "$pkg is not version $want: $dsc"; return 1; }
  (cd "$dest" && dpkg-source --no-check -x "$dsc" src >/dev/null)
}

build_qt() {
  built "$qt" "$qt_recipe" && return 0
  local work=$cache/build-qt
  log "building Qt $qt_version for Windows into $qt (once; takes some minutes)"
  fetch_source qt6-base "$work" "$qt_version" qt6-base-dev
  rm -rf "$qt"
  # The +dfsg source lacks the tablet-event and sql third-party parts.
  # OpenGL stays dynamic: the windows platform plugin needs it.
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_SHARED_LINKER_FLAGS=-static -DCMAKE_MODULE_LINKER_FLAGS=-static \
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_opengl_dynamic=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_dbus=OFF >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; return 1; }
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { grep -E 'error|FAILED' "$work/build.log" | head -n 40 >&2; return 1; }
  cmake --install "$work/build" >"$work/install.log" 2>&1
  echo "$qt_recipe" >"$qt/.isp-built"
  rm -rf "$work"
}

build_hidapi() {
  built "$hidapi" "$hidapi_recipe" && return 0
  local work=$cache/build-hidapi
  log "building hidapi $hidapi_version for Windows into $hidapi"
  fetch_source hidapi "$work" "$hidapi_version" libhidapi-dev
  # wine's configuration manager lacks CM_Get_Device_Interface_PropertyW,
  # without which hid_init fails, and cannot list device interfaces: the
  # patch makes the first optional (a device is then listed without its bus
  # type) and lists the interfaces through SetupAPI when the second fails.
  # Real Windows has both; nothing changes there.
  patch -d "$work/src" -p1 -s <"$root/scripts/patches/hidapi-wine.patch"
  rm -rf "$hidapi"
  # A static library linked into isp.exe and isp-window.dll, which must not
  # export hidapi's functions (HID_API_NO_EXPORT_DEFINE).
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$hidapi" \
    -DCMAKE_C_FLAGS=-DHID_API_NO_EXPORT_DEFINE \
    -DBUILD_SHARED_LIBS=OFF -DHIDAPI_BUILD_HIDTEST=OFF >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; return 1; }
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { grep -E 'error|FAILED' "$work/build.log" | head -n 40 >&2; return 1; }
  cmake --install "$work/build" >"$work/install.log" 2>&1
  echo "$hidapi_recipe" >"$hidapi/.isp-built"
  rm -rf "$work"
}

case ${1:-all} in
  qt) build_qt ;;
  hidapi) build_hidapi ;;
  all) build_hidapi && build_qt ;;
  *) log "usage: windows_deps.sh [qt|hidapi|all]"; exit 64 ;;
esac
echo "qt=$qt"
echo "hidapi=$hidapi"
