#!/usr/bin/env bash
# package_test.sh BUILD_DIR VERSION gui|nogui
# Makes the package with cpack (into a scratch folder, so that it never meets
# another run's staging), checks its contents and dependencies, unpacks it into
# a temporary root as dpkg would install it, and runs each program's
# --version from there.
set -euo pipefail
build_dir=$1 version=$2 gui=$3
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
shopt -s nullglob
packages=("$scratch"/out/zentrel_"$version"_*.deb)
[ ${#packages[@]} -eq 1 ] || fail "expected one zentrel_${version}_*.deb, found: $(ls "$scratch/out")"
package=${packages[0]}

[ "$(dpkg-deb -f "$package" Package)" = zentrel ] || fail "package name"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
programs=(zentrel-cli zentrel-sim zentrel-server)
files=(usr/share/man/man1/zentrel-cli.1 usr/share/man/man1/zentrel-sim.1 usr/share/man/man1/zentrel-server.1
       usr/lib/systemd/system/zentrel-server.service)
needed=(libc6 libstdc++6)
if [ "$gui" = gui ]; then
  programs+=(zentrel)
  files+=(usr/share/man/man1/zentrel.1 usr/share/applications/zentrel.desktop
          usr/share/icons/hicolor/48x48/apps/zentrel.png
          usr/share/icons/hicolor/256x256/apps/zentrel.png)
  needed+=(libqt6core6 libqt6gui6 libqt6widgets6)
fi
for library in "${needed[@]}"; do
  case ", $depends," in
    *", $library "* | *", $library,"*) ;;
    *) fail "Depends lacks $library" ;;
  esac
done

root=$scratch/root
dpkg-deb -x "$package" "$root"
for file in "${files[@]}"; do
  [ -s "$root/$file" ] || fail "$file is not in the package"
done
if [ "$gui" = gui ]; then
  grep -qx 'Exec=zentrel' "$root/usr/share/applications/zentrel.desktop" || fail "desktop entry's Exec"
  grep -qx 'Icon=zentrel' "$root/usr/share/applications/zentrel.desktop" || fail "desktop entry's Icon"
fi
# The browser interface's files, where the installed server looks for them.
[ -f "$root/usr/share/zentrel/web/index.html" ] || fail "usr/share/zentrel/web/index.html is not in the package"
grep -qx 'ExecStart=/usr/bin/zentrel-server' "$root/usr/lib/systemd/system/zentrel-server.service" ||
  fail "the unit's ExecStart"
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not in the package"
  # No display: the desktop program must answer before its toolkit starts.
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/$program" --version) ||
    fail "$program --version failed"
  [ "$output" = "$program $version" ] || fail "$program --version said \"$output\""
  echo "$output"
done
echo "package $(basename "$package"): contents and --version checked"
