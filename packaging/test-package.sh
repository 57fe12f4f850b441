#!/usr/bin/env bash
# The package test: builds the Debian package from a configured and built
# tree (cpack, into a scratch folder, so build/*.deb is left alone), unpacks
# it with dpkg-deb -x into a scratch root and checks what a user's system
# gets: control fields and dependencies, the exact file list with owners and
# modes, the programs (they run from the scratch root, and the desktop
# program serves its interface without the source tree), the desktop entry
# and its pellacor: link handler, the icons and the AppStream metadata.
#
# Usage: test-package.sh BUILD_DIR VERSION PROGRAM...
# Exits 77 (reported as skipped by ctest) when a tool it needs is missing.
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD_DIR VERSION PROGRAM..." >&2
  exit 2
fi
build=$(cd "$1" && pwd)
version=$2
shift 2
programs=("$@")

app_id=io.tavo.pellacor
icon_sizes=(16 22 24 32 48 64 128 256 512)

skip() {
  echo "SKIPPED: $1"
  exit 77
}
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2, see scripts/deps.txt)"
}
need dpkg-deb dpkg
need cpack cmake
need dpkg-shlibdeps dpkg-dev
need file file
has_shell=0
for p in "${programs[@]}"; do [ "$p" = pellacor ] && has_shell=1; done
if ((has_shell)); then
  need desktop-file-validate desktop-file-utils
  need update-desktop-database desktop-file-utils
  need appstreamcli appstream
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...: runs the command, records a failure when it fails
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else fail "$what"; fi
}
quiet() {  # quiet COMMAND...: runs the command, shows its output only when it fails
  local out
  if out=$("$@" 2>&1); then return 0; fi
  printf '%s\n' "$out"
  return 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellacor-package-test.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# --- Build the package ------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
shopt -s nullglob
debs=("$scratch"/out/*.deb)
shopt -u nullglob
if [ ${#debs[@]} -ne 1 ]; then
  cat "$scratch/cpack.log"
  echo "FAIL: expected one .deb from cpack, found ${#debs[@]}"
  exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
check "file name is pellacor_${version}-1_${arch}.deb" test "$(basename "$deb")" = "pellacor_${version}-1_${arch}.deb"

# --- Control fields ---------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "Package: pellacor" test "$(field Package)" = pellacor
check "Version: $version-1" test "$(field Version)" = "$version-1"
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
check "Maintainer has a name and an address" grep -Eq '^[^<]+ <[^@> ]+@[^> ]+>$' <<<"$(field Maintainer)"
check "Homepage: https://pellacor.io" test "$(field Homepage)" = https://pellacor.io
check "Section and Priority set" test -n "$(field Section)" -a "$(field Priority)" = optional
check "Description starts with the summary" test "$(field Description | head -n1)" = "Desktop wallet for the Nockchain network"
summary=$(field Description | head -n1)
more=$(field Description | sed -n '2s/^ *//p')
check "Description has an extended part that does not repeat the summary" test -n "$more" -a "$more" != "$summary"
depends=$(field Depends)
echo "     Depends: $depends"
depends_on() {  # Debian 13 renamed some libraries with a t64 suffix
  local name=${1//./\\.}
  name=${name//+/\\+}
  grep -Eq "(^|[ ,|])$name(t64)?( |,|$)" <<<"$depends"
}
libs=(libc6 libstdc++6 libssl3 libargon2-1 libgmp10 libhidapi-hidraw0)
((has_shell)) && libs+=(libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libqrencode4 libbrotli1)
for lib in "${libs[@]}"; do check "depends on $lib" depends_on "$lib"; done
((has_shell)) && check "recommends the colour emoji font" test "$(field Recommends)" = fonts-noto-color-emoji

# --- File list: exactly these files, owned by root, with these modes ---------
declare -A want=()
for p in "${programs[@]}"; do want["./usr/bin/$p"]=-rwxr-xr-x; done
want["./usr/share/doc/pellacor/copyright"]=-rw-r--r--
if ((has_shell)); then
  want["./usr/share/applications/$app_id.desktop"]=-rw-r--r--
  want["./usr/share/metainfo/$app_id.metainfo.xml"]=-rw-r--r--
  for s in "${icon_sizes[@]}"; do want["./usr/share/icons/hicolor/${s}x${s}/apps/$app_id.png"]=-rw-r--r--; done
fi
declare -A seen=()
while read -r mode owner _size _date _time path _rest; do
  [ "$owner" = root/root ] || fail "$path is owned by $owner, not root/root"
  case $mode in
    d*) [ "$mode" = drwxr-xr-x ] || fail "directory $path has mode $mode" ;;
    -*)
      seen[$path]=1
      if [ -z "${want[$path]:-}" ]; then
        fail "unexpected file in the package: $path"
      elif [ "$mode" != "${want[$path]}" ]; then
        fail "$path has mode $mode, expected ${want[$path]}"
      fi
      ;;
    *) fail "unexpected entry $mode $path" ;;
  esac
done < <(dpkg-deb -c "$deb")
for path in "${!want[@]}"; do [ -n "${seen[$path]:-}" ] || fail "missing from the package: $path"; done
echo "ok   file list checked (${#seen[@]} files)"

# --- Unpack into a scratch root ---------------------------------------------
root=$scratch/root
if ! dpkg-deb -x "$deb" "$root"; then
  echo "FAIL: dpkg-deb -x could not unpack the package"
  exit 1
fi
share=$root/usr/share
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config
mkdir -p "$HOME"

# --- Programs ---------------------------------------------------------------
for p in "${programs[@]}"; do
  bin=$root/usr/bin/$p
  [ -f "$bin" ] || continue
  info=$(file -b "$bin")
  check "$p is a stripped ELF program" grep -Eq '^ELF .*executable.*, stripped' <<<"$info"
  check "$p --help runs from the unpacked root" timeout 10 "$bin" --help >/dev/null 2>&1
done
if ((has_shell)); then
  check "pellacor --version prints Pellacor $version" test "$(timeout 10 "$root/usr/bin/pellacor" --version)" = "Pellacor $version"

  http_get() {  # http_get PORT PATH COOKIE: the raw answer of 127.0.0.1:PORT
    local answer="" cookie_line=""
    [ -n "$3" ] && cookie_line="Cookie: $3"$'\r\n'
    if exec 4<>"/dev/tcp/127.0.0.1/$1"; then
      printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%sConnection: close\r\n\r\n' "$2" "$1" "$cookie_line" >&4
      answer=$(timeout 10 cat <&4)
      exec 4<&-
    fi
    printf '%s' "$answer"
  }
  # The installed program carries its interface: serve it on loopback and ask for the start page.
  "$root/usr/bin/pellacor" --web-host --port 0 --data-dir "$scratch/data" >"$scratch/host.out" 2>"$scratch/host.err" &
  server_pid=$!
  line=""
  for _ in $(seq 200); do
    line=$(grep -m1 -o 'http://127\.0\.0\.1:[^[:space:]]*' "$scratch/host.out")
    [ -n "$line" ] || ! kill -0 "$server_pid" 2>/dev/null && break
    sleep 0.1
  done
  if [[ $line =~ http://127\.0\.0\.1:([0-9]+)(/[^[:space:]]*) ]]; then
    port=${BASH_REMATCH[1]}
    # The first address carries the run's token and answers with a cookie
    # and a redirect to the start page; the start page needs the cookie.
    first=$(http_get "$port" "${BASH_REMATCH[2]}" "")
    cookie=$(sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p' <<<"$first" | tr -d '\r' | head -n1)
    location=$(sed -n 's/^Location: //p' <<<"$first" | tr -d '\r' | head -n1)
    check "the token address sets the session cookie" test -n "$cookie" -a -n "$location"
    page=$(http_get "$port" "${location:-/}" "$cookie")
    check "installed pellacor serves its start page" grep -q '^HTTP/1.1 200' <<<"$page"
    check "the start page mounts the interface" grep -q 'id="app"' <<<"$page"
  else
    fail "pellacor --web-host printed no address: ${line:-nothing} $(head -c 500 "$scratch/host.err")"
  fi
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
fi

if ((has_shell)); then
  # --- Desktop entry and the pellacor: link handler -------------------------
  entry=$share/applications/$app_id.desktop
  key() { sed -n "s/^$1=//p" "$entry" | head -n1; }
  check "desktop-file-validate accepts the entry" quiet desktop-file-validate "$entry"
  check "Name=Pellacor" test "$(key Name)" = Pellacor
  check "Exec=pellacor %u" test "$(key Exec)" = "pellacor %u"
  exec_prog=$(key Exec | cut -d' ' -f1)
  check "the Exec program is in the package" test -x "$root/usr/bin/$exec_prog"
  check "Icon=$app_id" test "$(key Icon)" = "$app_id"
  check "Categories=Office;Finance;" test "$(key Categories)" = "Office;Finance;"
  check "MimeType names x-scheme-handler/pellacor" grep -Eq '(^|;)x-scheme-handler/pellacor;' <<<"$(key MimeType)"
  check "StartupWMClass is the program name GTK gives the window" test "$(key StartupWMClass)" = "$exec_prog"
  check "the entry starts no terminal" test "$(key Terminal)" = false
  # The program takes a link the way a launcher passes it (Exec with %u
  # replaced, no shell): with no display it stops for that reason, not
  # because it refused the argument.
  link='pellacor://open?handoff=1&action=send&to=abc&amount=1'
  read -r -a exec_words <<<"$(key Exec)"
  launch=()
  for w in "${exec_words[@]}"; do
    if [ "$w" = %u ]; then launch+=("$link"); else launch+=("$w"); fi
  done
  launched=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS PATH="$root/usr/bin:$PATH" \
    timeout 10 "${launch[@]}" 2>&1)
  rc=$?
  check "pellacor accepts a pellacor: link as the entry passes it" \
    test "$rc" -ne 0 -a "$rc" -ne 2 -a "$rc" -ne 124 -a -z "$(grep -Ei 'usage|unknown option' <<<"$launched")"
  [ "$rc" -eq 1 ] || echo "     exit $rc: $launched"
  check "update-desktop-database builds the cache" quiet update-desktop-database "$share/applications"
  check "the cache maps pellacor: links to the entry" \
    grep -q "^x-scheme-handler/pellacor=\(.*;\)\?$app_id.desktop;" "$share/applications/mimeinfo.cache"
  if command -v gio >/dev/null 2>&1; then
    # GIO lists only entries whose program is on PATH.
    handlers=$(PATH=$root/usr/bin:$PATH XDG_DATA_DIRS=$share gio mime x-scheme-handler/pellacor 2>&1)
    check "gio finds the handler for pellacor: links" grep -q "$app_id.desktop" <<<"$handlers"
  fi

  # --- Icons: a PNG of the right size in every hicolor size ------------------
  for s in "${icon_sizes[@]}"; do
    png=$share/icons/hicolor/${s}x${s}/apps/$app_id.png
    [ -f "$png" ] || continue
    sig=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
    w=$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))
    h=$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))
    check "icon ${s}x${s} is a ${s}x${s} PNG" test "$sig" = 89504e470d0a1a0a -a "$w" = "$s" -a "$h" = "$s"
  done

  # --- AppStream metadata ---------------------------------------------------
  meta=$share/metainfo/$app_id.metainfo.xml
  check "appstreamcli validate accepts the metadata" quiet appstreamcli validate --no-net "$meta"
  check "component id is $app_id" grep -q "<id>$app_id</id>" "$meta"
  check "launchable is the packaged desktop entry" \
    grep -q "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$meta"
  for p in "${programs[@]}"; do check "metadata provides binary $p" grep -q "<binary>$p</binary>" "$meta"; done
  check "metadata provides the pellacor: handler" grep -q '<mediatype>x-scheme-handler/pellacor</mediatype>' "$meta"
  check "newest release is $version" test "$(grep -o '<release version="[^"]*"' "$meta" | head -n1)" = "<release version=\"$version\""
fi

if ((failures > 0)); then
  echo "$failures check(s) failed; cpack output:"
  tail -n 20 "$scratch/cpack.log"
  exit 1
fi
echo "package $(basename "$deb") passed every check"
