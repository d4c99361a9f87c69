#!/usr/bin/env bash
# Checks the release packages that scripts/release.sh made, as their users would meet them:
#   - exactly the expected packages, each with exactly the expected files; the .deb files of
#     one architecture share none (all can be installed);
#   - lintian finds no error and no warning (a tag that does not apply is overridden in the
#     package, with the reason: cmake/debian/);
#   - the tools' package depends on nothing and its executables are static, but for x86-64
#     lumoseek, whose `cut` links libmpg123 (the package depends on it); every library that
#     linking the seek library needs (lumoseek.pc) comes from a package that liblumoseek-dev
#     depends on, or with the C compiler;
#   - the manual pages are compressed, read without a warning from man, say the version, and are
#     the same in the .deb and the tarball;
#   - every executable runs (the ARM64 ones under QEMU user mode, the Windows ones under Wine):
#     both commands say their version, lumoindex indexes an MP3 file into the same index file
#     bytes on every platform, and lumoseek reads that index file;
#   - a small C player builds against each platform's library, through lumoseek.pc and through
#     the CMake package (find_package(lumoseek)), and all of them print the same plan;
#   - x86-64 only (the cross builds have no decoder): `lumoseek cut` cuts a clip, and the Python
#     module of python3-lumoseek reads it from the MP3 file.
# Prints one line per check on standard error; exits with 1 at the first failure.
# Usage: scripts/check_packages.sh <packages dir> <version>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages=$(cd "$1" && pwd)
version=$2
work="$root/build/package-check"
rm -rf "$work"
mkdir -p "$work"
export WINEDEBUG=-all
fail() { echo "check_packages: $*" >&2; exit 1; }
ok() { echo "  ok: $*" >&2; }

# Debian's and uname's names of the two Linux architectures, and the library directory of each.
declare -A triplet=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu)
declare -A uname_arch=([amd64]=x86_64 [arm64]=arm64)
windows=lumoindex-$version-windows-x86_64
# The x86-64 build has the reader (libmpg123), `lumoseek cut` and the Python module; the ARM64 and
# Windows cross builds have not.
python_ext=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
python_dir=lib/python3/dist-packages/lumoseek

# --- which packages, and what each holds -------------------------------------------------------
expected_packages() {
  local arch
  for arch in amd64 arm64; do
    echo "lumoindex_${version}_$arch.deb"
    echo "liblumoseek-dev_${version}_$arch.deb"
    echo "lumoindex-$version-linux-${uname_arch[$arch]}.tar.gz"
  done
  echo "python3-lumoseek_${version}_amd64.deb"
  echo "$windows.zip"
}
# The files (not directories) of each package, by the package's file name.
expected_files() {
  local name=$1 arch lib top
  case $name in
    lumoindex_*.deb)
      printf '%s\n' usr/bin/lumoindex usr/bin/lumoseek \
        usr/share/doc/lumoindex/README.md usr/share/doc/lumoindex/changelog.gz \
        usr/share/doc/lumoindex/copyright usr/share/lintian/overrides/lumoindex \
        usr/share/man/man1/lumoindex.1.gz usr/share/man/man1/lumoseek.1.gz ;;
    liblumoseek-dev_*.deb)
      arch=${name##*_}; arch=${arch%.deb}; lib=usr/lib/${triplet[$arch]}
      printf '%s\n' usr/include/lumoseek.h "$lib/liblumoseek.a" \
        "$lib/cmake/lumoseek/lumoseekConfig.cmake" "$lib/cmake/lumoseek/lumoseekConfigVersion.cmake" \
        "$lib/pkgconfig/lumoseek.pc" \
        usr/share/doc/liblumoseek-dev/changelog.gz usr/share/doc/liblumoseek-dev/copyright
      [ "$arch" = amd64 ] && printf '%s\n' usr/include/lumoseek_reader.h \
        "$lib/liblumoseek_reader.a" "$lib/pkgconfig/lumoseek-reader.pc" ;;
    python3-lumoseek_*.deb)
      printf '%s\n' "usr/$python_dir/__init__.py" "usr/$python_dir/_reader$python_ext" \
        usr/share/doc/python3-lumoseek/changelog.gz usr/share/doc/python3-lumoseek/copyright ;;
    *-linux-*.tar.gz)
      top=${name%.tar.gz}
      case $top in *-arm64) lib=lib/aarch64-linux-gnu ;; *) lib=lib/x86_64-linux-gnu ;; esac
      printf "$top/%s\n" bin/lumoindex bin/lumoseek include/lumoseek.h "$lib/liblumoseek.a" \
        "$lib/cmake/lumoseek/lumoseekConfig.cmake" "$lib/cmake/lumoseek/lumoseekConfigVersion.cmake" \
        "$lib/pkgconfig/lumoseek.pc" share/doc/lumoindex/README.md share/doc/lumoindex/LICENSE \
        share/doc/lumoindex/CHANGELOG.md share/man/man1/lumoindex.1.gz share/man/man1/lumoseek.1.gz
      case $top in *-x86_64) printf "$top/%s\n" include/lumoseek_reader.h "$lib/liblumoseek_reader.a" \
        "$lib/pkgconfig/lumoseek-reader.pc" "$python_dir/__init__.py" "$python_dir/_reader$python_ext" ;;
      esac ;;
    *.zip)
      printf "$windows/%s\n" lumoindex.exe lumoseek.exe README.md LICENSE CHANGELOG.md \
        include/lumoseek.h lib/liblumoseek.a lib/cmake/lumoseek/lumoseekConfig.cmake \
        lib/cmake/lumoseek/lumoseekConfigVersion.cmake lib/pkgconfig/lumoseek.pc ;;
  esac
}
actual_files() {
  case $1 in
    *.deb) dpkg-deb --fsys-tarfile "$packages/$1" | tar -t | grep -v '/$' | sed 's|^\./||' ;;
    *.tar.gz) tar -tzf "$packages/$1" | grep -v '/$' ;;
    *.zip) unzip -Z1 "$packages/$1" | grep -v '/$' ;;
  esac
}
same_lists() {  # <what> <expected> <actual>: the same lines, in any order
  diff <(sort <<<"$2") <(sort <<<"$3") >"$work/diff" ||
    fail "$1 (< expected, > found):"$'\n'"$(cat "$work/diff")"
}

same_lists "the packages in $packages" "$(expected_packages)" "$(ls "$packages")"
for p in $(expected_packages); do
  same_lists "the files of $p" "$(expected_files "$p")" "$(actual_files "$p")"
done
ok "$(expected_packages | wc -l) packages, each with exactly its files"

# Unpacked: each architecture's .deb files into one tree, as installing them all would.
for arch in amd64 arm64; do
  debs=("lumoindex_${version}_$arch.deb" "liblumoseek-dev_${version}_$arch.deb")
  [ "$arch" = amd64 ] && debs+=("python3-lumoseek_${version}_amd64.deb")
  dupes=$(for deb in "${debs[@]}"; do actual_files "$deb"; done | sort | uniq -d)
  [ -z "$dupes" ] || fail "two $arch packages hold $dupes"
  for deb in "${debs[@]}"; do dpkg-deb -x "$packages/$deb" "$work/deb-$arch"; done
  tar -xzf "$packages/lumoindex-$version-linux-${uname_arch[$arch]}.tar.gz" -C "$work"
done
(cd "$work" && unzip -q "$packages/$windows.zip")
ok "the packages of each architecture share no file"

# --- Debian: lintian, dependencies ------------------------------------------------------------
# Lintian refuses nothing as root but says so on every run.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$packages"/*.deb >"$work/lintian.log" 2>&1; then
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  fail "lintian reports the tags above"
fi
ok "lintian: no error, no warning"

declare -A tools_depends=([amd64]="libc6 (>= 2.34), libmpg123-0 (>= 1.26)" [arm64]="")
for arch in amd64 arm64; do
  depends=$(dpkg-deb -f "$packages/lumoindex_${version}_$arch.deb" Depends)
  [ "$depends" = "${tools_depends[$arch]}" ] ||
    fail "lumoindex ($arch) depends on '$depends', not '${tools_depends[$arch]}'"
  for exe in "$work/deb-$arch/usr/bin/"*; do
    if [ "$arch/${exe##*/}" = amd64/lumoseek ]; then
      # `cut` decodes with the system's libmpg123; besides it only the C library is loaded.
      for lib in $(readelf -dW "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $lib in
          libmpg123.so.0 | libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2) ;;
          *) fail "$exe needs $lib, which lumoindex does not depend on" ;;
        esac
      done
    else
      ! readelf -lW "$exe" | grep -q 'Requesting program interpreter' &&
        ! readelf -dW "$exe" | grep -q '(NEEDED)' || fail "$exe is not static"
    fi
    cmp -s "$exe" "$work/lumoindex-$version-linux-${uname_arch[$arch]}/bin/${exe##*/}" ||
      fail "${exe##*/} differs between the $arch .deb and the tarball"
  done
done
# The libraries that lumoseek.pc asks for, each from a package that liblumoseek-dev depends on or
# from those of the compiler (the C and C++ libraries' development files, GCC's own).
depends=$(dpkg-deb -f "$packages/liblumoseek-dev_${version}_amd64.deb" Depends)
pc="$work/deb-amd64/usr/lib/x86_64-linux-gnu/pkgconfig/lumoseek.pc"
for flag in $(PKG_CONFIG_LIBDIR=$(dirname "$pc") pkg-config --libs lumoseek); do
  case $flag in -l*) ;; *) continue ;; esac
  name=${flag#-l}
  [ "$name" = lumoseek ] && continue
  file=$(realpath -s "$(cc -print-file-name="lib$name.so")")
  [ -e "$file" ] || file=$(realpath -s "$(cc -print-file-name="lib$name.a")")
  owner=$(dpkg -S "$file" 2>/dev/null | sed 's/[:,].*//' | head -1) ||
    fail "no package holds $file (-l$name)"
  case $owner in libc6-dev | libstdc++-*-dev | libgcc-*-dev) continue ;; esac
  [[ ", $depends," == *", $owner"[\ ,]* ]] ||
    fail "linking lumoseek needs -l$name from $owner, which liblumoseek-dev does not depend on ($depends)"
done
ok "lumoindex depends on nothing but x86-64 lumoseek's libmpg123; liblumoseek-dev depends on $depends"

# --- manual pages -----------------------------------------------------------------------------
for arch in amd64 arm64; do
  for page in "$work/deb-$arch/usr/share/man/man1/"*.1.gz; do
    gzip -t "$page" || fail "$page is no gzip file"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about ${page##*/}: $warnings"
    cmp -s "$page" "$work/lumoindex-$version-linux-${uname_arch[$arch]}/share/man/man1/${page##*/}" ||
      fail "${page##*/} differs between the $arch .deb and the tarball"
  done
  zcat "$work/deb-$arch/usr/share/man/man1/lumoindex.1.gz" | grep -q "lumoindex $version" ||
    fail "lumoindex.1 does not say version $version"
done
ok "manual pages: compressed, no warning from man, version $version, the same in .deb and tarball"

# --- the executables run ----------------------------------------------------------------------
wineboot --init >/dev/null 2>&1 || true
x86="$work/lumoindex-$version-linux-x86_64/bin"
arm="$work/lumoindex-$version-linux-arm64/bin"
win="$work/$windows"
declare -A run=([x86_64]="" [arm64]="qemu-aarch64" [windows]="wine")
declare -A tool=([x86_64]="$x86/lumoindex" [arm64]="$arm/lumoindex" [windows]="$win/lumoindex.exe")
declare -A seek=([x86_64]="$x86/lumoseek" [arm64]="$arm/lumoseek" [windows]="$win/lumoseek.exe")
fixture="$root/tests/data/lame_vbr.mp3"
for platform in x86_64 arm64 windows; do
  said=$(${run[$platform]} "${tool[$platform]}" --version | tr -d '\r')
  [ "$said" = "lumoindex $version" ] || fail "the $platform lumoindex --version says '$said'"
  said=$(${run[$platform]} "${seek[$platform]}" --version | tr -d '\r')
  [ "$said" = "lumoseek $version" ] || fail "the $platform lumoseek --version says '$said'"
  mkdir -p "$work/run-$platform"
  cp -p "$fixture" "$work/run-$platform/song.mp3"
  # Relative names: the same argument reaches the tool on every platform, Wine included.
  (cd "$work/run-$platform" && ${run[$platform]} "${tool[$platform]}" song.mp3 >index.out) ||
    fail "the $platform lumoindex failed on an MP3 file: $(cat "$work/run-$platform/index.out")"
  cmp -s "$work/run-$platform/song.mp3.lumoindex" "$work/run-x86_64/song.mp3.lumoindex" ||
    fail "the $platform lumoindex wrote another index file than the x86-64 one"
  (cd "$work/run-$platform" && ${run[$platform]} "${seek[$platform]}" song.mp3 | tr -d '\r' >seek.out) ||
    fail "the $platform lumoseek failed on an indexed MP3 file"
  cmp -s "$work/run-$platform/seek.out" "$work/run-x86_64/seek.out" ||
    fail "the $platform lumoseek says another thing than the x86-64 one"
done
ok "lumoindex and lumoseek run on x86-64, ARM64 (QEMU) and Windows (Wine): one index file, one answer"

# --- a C player against each library ----------------------------------------------------------
declare -A prefix=([x86_64]="$work/lumoindex-$version-linux-x86_64" [deb]="$work/deb-amd64/usr"
                   [arm64]="$work/lumoindex-$version-linux-arm64" [windows]="$win")
declare -A cc=([x86_64]=cc [deb]=cc [arm64]=aarch64-linux-gnu-gcc [windows]=x86_64-w64-mingw32-gcc-posix)
declare -A toolchain=([x86_64]="" [deb]="" [arm64]="$root/cmake/aarch64-linux-gnu.cmake"
                      [windows]="$root/cmake/mingw-w64-x86_64.cmake")
declare -A emulator=([x86_64]="" [deb]="" [arm64]="qemu-aarch64 -L /usr/aarch64-linux-gnu" [windows]="wine")
# Windows programs link the C++ run time statically: no DLL to find under Wine.
declare -A ldflags=([x86_64]="" [deb]="" [arm64]="" [windows]="-static")
cp -p "$fixture" "$work/player-song.mp3"
"$x86/lumoindex" "$work/player-song.mp3" >/dev/null
expected_plan=""
for library in x86_64 deb arm64 windows; do
  dir="$work/player-$library"
  mkdir -p "$dir"
  pcdir=$(dirname "$(find "${prefix[$library]}" -name lumoseek.pc)")
  # shellcheck disable=SC2046  # the flags are words
  "${cc[$library]}" -o "$dir/player_pc" "$root/tests/install/player.c" ${ldflags[$library]} \
    $(PKG_CONFIG_LIBDIR="$pcdir" pkg-config --cflags --libs lumoseek) 2>"$dir/pc.log" ||
    fail "the player does not build against the $library library through lumoseek.pc: $(cat "$dir/pc.log")"
  cmake -S "$root/tests/install" -B "$dir/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="${prefix[$library]}" -DCMAKE_EXE_LINKER_FLAGS="${ldflags[$library]}" \
    ${toolchain[$library]:+-DCMAKE_TOOLCHAIN_FILE=${toolchain[$library]}} >"$dir/cmake.log" 2>&1 &&
    cmake --build "$dir/cmake" >>"$dir/cmake.log" 2>&1 ||
    fail "the player does not build against the $library library through find_package: $(cat "$dir/cmake.log")"
  for player in "$dir/player_pc" "$dir/cmake/player"; do
    [ -e "$player" ] || player="$player.exe"
    plan=$(cd "$work" && ${emulator[$library]} "$player" player-song.mp3 | tr -d '\r') ||
      fail "$player failed: '$plan'"
    [ -n "$plan" ] || fail "$player printed nothing"
    [ -z "$expected_plan" ] || [ "$plan" = "$expected_plan" ] ||
      fail "$player says '$plan', the x86-64 player '$expected_plan'"
    expected_plan=$plan
  done
done
ok "a C player builds through lumoseek.pc and find_package against the x86-64 (tarball and .deb), ARM64 and Windows libraries; all say '$expected_plan'"

# --- x86-64: a clip, and the Python module --------------------------------------------------
"$x86/lumoseek" cut "$work/player-song.mp3" -s 1000 -n 2000 -o "$work/clip.wav" ||
  fail "the x86-64 lumoseek cut failed"
said=$(cd "$work" && PYTHONPATH="$work/deb-amd64/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import wave, lumoseek
clip = wave.open("clip.wav")
data, rate = lumoseek.read("player-song.mp3", start=1000, frames=2000, dtype="int16")
assert rate == clip.getframerate() and data.tobytes() == clip.readframes(clip.getnframes())
print(len(data))') || fail "the Python module of python3-lumoseek does not read what lumoseek cut wrote"
[ "$said" = 2000 ] || fail "the Python module read $said samples, not 2000"
ok "lumoseek cut writes a clip, and the module of python3-lumoseek reads the same samples"
