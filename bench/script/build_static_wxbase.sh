#!/usr/bin/env bash
# Builds wxBase as a static library for the script benchmark's runner, from
# the same Debian source release of wxWidgets 3.2 that the machine's shared
# libraries were built from: the upstream tarball that scripts/install-deps
# fetched and checked into the cache folder, with the Debian revision's
# patches applied (debian/patches/series), configured with the features of
# Debian's build that wxBase has (unicode, regular expressions over the
# system's PCRE2, the system's zlib) but no GUI and no shared libraries.
# Unpacked and built in a temporary folder of the cache, installed into
#   <cache>/wxbase-static-3.2.2+dfsg-2   (or the folder given as $1)
# whose bin/wx-config a benchmark tree takes:
#   cmake -S . -B build/bench-static -G Ninja -DCMAKE_BUILD_TYPE=Release -DBIVANE_BENCH=ON \
#         -DBIVANE_TESTS=OFF -DBIVANE_WERROR=OFF -DBIVANE_WXBASE_PREFIX=<that folder>
# A finished install carries a stamp of the sources' digests and of the
# configuration; a second run with the same stamp does nothing. Any failure
# stops the script with a message and leaves no half-made install behind.
# Nothing of the toolkit's source enters the repository.
set -euo pipefail

wx_version=3.2.2+dfsg-2
wx_orig=wxwidgets3.2_3.2.2+dfsg.orig.tar.xz
wx_orig_sha256=e825125ac61f68548a3faae0fd5b3fc5377c0538961f02ac7cc2f0eae4e4f3e4
# The Debian revision's part, as its .dsc lists it.
wx_debian=wxwidgets3.2_3.2.2+dfsg-2.debian.tar.xz
wx_debian_sha256=a419f5a599bc37f559b1ffe3cae9444c36c39e74ab66a786fcaeb2c119937e8b
cache=${BIVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/bivane}
download=$cache/apt/download
prefix=${1:-$cache/wxbase-static-$wx_version}
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac

fail() {
  echo "build_static_wxbase: $*" >&2
  exit 1
}

# Debian's build: dh_auto_configure with --disable-glcanvasegl (a GUI
# library) and --enable-repro-build, every library found on the system used;
# of those wxBase links zlib and PCRE2's 32-bit library. The features that
# Debian's setup.h has off (secret store, LZMA streams, web requests) are
# turned off here whatever this machine has installed.
configure_options=(--disable-gui --disable-shared --enable-unicode --enable-repro-build
                   --with-regex=sys --with-zlib=sys --with-expat=sys
                   --disable-secretstore --without-liblzma --disable-webrequest --without-libcurl
                   --disable-precomp-headers)
# Debian's compiler flags (the hardening of debian/rules: hardening=+all),
# less the debugging information, which the benchmark does not read, and
# with each function and datum in a section of its own, so that the
# runner's link can drop the unused ones and put those that start-up runs
# side by side (cmake/Dependencies.cmake).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
sections="-ffunction-sections -fdata-sections"
cflags="$(dpkg-buildflags --get CFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /; s/-ffile-prefix-map=[^ ]*//') $sections"
cxxflags="$(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /; s/-ffile-prefix-map=[^ ]*//') $sections"
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
stamp_text="$wx_orig_sha256 $wx_debian_sha256 ${configure_options[*]} CFLAGS=$cflags CXXFLAGS=$cxxflags CPPFLAGS=$cppflags LDFLAGS=$ldflags"
stamp=$prefix/.bivane-stamp

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] && [ -x "$prefix/bin/wx-config" ]; then
  echo "build_static_wxbase: static wxBase present in $prefix"
  exit 0
fi

# The build needs the headers and static archives of the libraries it uses,
# and the benchmark tree links with lld: installed here when missing (the
# other builds need none of them, so scripts/install-deps leaves them out).
missing=()
for pkg in libpcre2-dev zlib1g-dev libexpat1-dev lld; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build_static_wxbase: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || fail "apt-get update failed"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    fail "installing ${missing[*]} failed"
fi
for tool in make patch g++ dpkg-buildflags flock; do
  command -v "$tool" >/dev/null || fail "$tool is not on PATH"
done

for f in "$wx_orig" "$wx_debian"; do
  [ -f "$download/$f" ] || fail "$download/$f is missing: scripts/install-deps fetches it"
done
got=$(sha256sum "$download/$wx_orig" | cut -d' ' -f1)
[ "$got" = "$wx_orig_sha256" ] || fail "$wx_orig has SHA-256 $got, expected $wx_orig_sha256"
got=$(sha256sum "$download/$wx_debian" | cut -d' ' -f1)
[ "$got" = "$wx_debian_sha256" ] || fail "$wx_debian has SHA-256 $got, expected $wx_debian_sha256"

# One build at a time (the machine is shared); a build that ran while this
# one waited may have made the install already.
mkdir -p "$cache"
exec 9>"$cache/.wxbase-static.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] && [ -x "$prefix/bin/wx-config" ]; then
  echo "build_static_wxbase: static wxBase present in $prefix"
  exit 0
fi

work=$(mktemp -d "$cache/wxbase-static.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The logs of the last build stay beside the install.
log=$cache/wxbase-static-$wx_version.log
: >"$log"
echo "build_static_wxbase: unpacking $wx_orig into $work"
tar --no-same-owner -xJf "$download/$wx_orig" -C "$work" || fail "unpacking $wx_orig failed"
src=$work/wxWidgets-3.2.2
[ -x "$src/configure" ] || fail "$wx_orig holds no wxWidgets-3.2.2/configure"
tar --no-same-owner -xJf "$download/$wx_debian" -C "$work" || fail "unpacking $wx_debian failed"
[ -f "$work/debian/patches/series" ] || fail "$wx_debian holds no debian/patches/series"
while read -r name _; do
  case $name in ''|'#'*) continue ;; esac
  patch -d "$src" -p1 --forward --batch --quiet <"$work/debian/patches/$name" ||
    fail "Debian's patch $name does not apply"
done <"$work/debian/patches/series"

mkdir "$work/build" "$work/install"
cd "$work/build"
echo "build_static_wxbase: configuring (${configure_options[*]})"
"$src/configure" --prefix="$prefix" GREP=/bin/grep \
    CFLAGS="$cflags" CXXFLAGS="$cxxflags" CPPFLAGS="$cppflags" LDFLAGS="$ldflags" \
    "${configure_options[@]}" >>"$log" 2>&1 ||
  { tail -40 "$log" >&2; fail "configure failed (log: $log)"; }
# What the benchmark's code relies on: regular expressions over the system's
# PCRE2 (as Debian's build has them) and zlib.
setup=$(find "$work/build/lib/wx/include" -name setup.h)
for feature in "wxUSE_UNICODE 1" "wxUSE_REGEX 1" "wxUSE_ZLIB 1" "wxUSE_THREADS 1"; do
  grep -q "^ *#define $feature\$" "$setup" || fail "configure did not give $feature ($setup)"
done
grep -q -- "-lpcre2-32" "$work/build/lib/wx/config/"* || fail "configure did not take the system's PCRE2"
echo "build_static_wxbase: building (make -j4)"
make -j4 >>"$log" 2>&1 || { tail -40 "$log" >&2; fail "make failed (log: $log)"; }
make install DESTDIR="$work/install" >>"$log" 2>&1 ||
  { tail -40 "$log" >&2; fail "make install failed (log: $log)"; }
staged=$work/install$prefix
# make install links bin/wx-config to the configuration script by a path
# inside the staging folder: linked again, relative to the install.
config=$(cd "$staged/lib/wx/config" 2>/dev/null && ls) || fail "the install holds no lib/wx/config"
[ "$(echo "$config" | wc -l)" = 1 ] && [ -x "$staged/lib/wx/config/$config" ] ||
  fail "the install holds no single configuration script in lib/wx/config ($config)"
ln -sfn "../lib/wx/config/$config" "$staged/bin/wx-config"
ls "$staged"/lib/libwx_baseu-3.2.a >/dev/null 2>&1 || fail "the install holds no libwx_baseu-3.2.a"
# wx-config and the build's files name the prefix, where the install is
# moved; the stamp comes last, once wx-config answers there.
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
mv "$staged" "$prefix"
"$prefix/bin/wx-config" --static=yes --libs base >/dev/null || fail "$prefix/bin/wx-config does not run"
echo "$stamp_text" >"$stamp"
echo "build_static_wxbase: static wxBase of wxwidgets3.2 $wx_version installed into $prefix"
