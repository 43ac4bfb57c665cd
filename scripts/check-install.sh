#!/usr/bin/env bash
# Checks Tolvane as a desktop expects it, from a built tree (default build/):
#   1. cmake --install into a temporary DESTDIR: every file in place, the
#      desktop entry (desktop-file-validate), the AppStream metainfo
#      (appstreamcli validate), the icons' sizes, the manual page (man -l);
#   2. the installed program: --version, --help's data directory, and under
#      Xvfb the X11 class of its window against the entry's StartupWMClass;
#      a .vcf opened with `gio open` through the entry's MimeType, its
#      question answered with real key presses under openbox;
#   3. the Debian package built by CPack: its control data, no maintainer
#      scripts, lintian without errors, the same files as the install;
#   4. the program unpacked from the package (dpkg -x): --version, and a start
#      offscreen with --data-dir that keeps its files there.
# CTest runs it as install_checks; it prints what it measured.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
# Only this script's own jobs still running are ended, so no reused pid is hit.
cleanup() {
    local pid
    for pid in $(jobs -p); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
version=$(cache CMAKE_PROJECT_VERSION)
app_id=$(sed -n 's/^set(TOLVANE_APP_ID \(.*\))$/\1/p' "$root/CMakeLists.txt")
[[ -n $prefix && -n $version && -n $app_id ]] || fail "cannot read the build's settings"

# Only the variables the program reads are set; the rest of the environment stays.
clean_env=(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE -u XDG_DATA_HOME LANG=C.UTF-8)

# Starts the program in the background; its pid lands in $last_pid.
start() {
    "$@" >"$work/run.out" 2>&1 &
    last_pid=$!
}

# Waits (up to a minute) for a file the program writes at start-up.
wait_for_file() {
    local file=$1 pid=$2
    for _ in $(seq 600); do
        [[ -e $file ]] && return 0
        kill -0 "$pid" 2>/dev/null || { cat "$work/run.out" >&2; fail "the program ended before writing $file"; }
        sleep 0.1
    done
    fail "$file did not appear"
}

# Ends a program started here: SIGTERM ends it as a logout would.
stop() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# A start on the offscreen platform: the data directory gets mode 0700 and
# the start-up's files, the program's folder gets nothing.
check_start() {
    local program=$1 datadir=$2
    shift 2
    start "${clean_env[@]}" QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/xdg" "$program" "$@"
    local pid=$last_pid
    # The first start asks about the empty store and waits there.
    wait_for_file "$datadir/data.tvn" "$pid"
    stop "$pid"
    [[ $(stat -c %a "$datadir") == 700 ]] || fail "$datadir has mode $(stat -c %a "$datadir")"
    [[ -s $datadir/nophoto.jpg ]] || fail "no nophoto.jpg in $datadir"
    local beside
    beside=$(find "$(dirname "$program")" -mindepth 1 -maxdepth 1 ! -name tolvane)
    [[ -z $beside ]] || fail "files beside the program: $beside"
    echo "started: data in $datadir ($(ls "$datadir" | tr '\n' ' '))"
}

# ---- 1. the install -------------------------------------------------------------------------
step "cmake --install into DESTDIR (prefix $prefix)"
dest=$work/dest
DESTDIR=$dest cmake --install "$build" >"$work/install.log"
tree=$dest$prefix
expected=(
    bin/tolvane
    share/applications/tolvane.desktop
    "share/metainfo/$app_id.metainfo.xml"
    share/man/man1/tolvane.1.gz
    share/doc/tolvane/copyright
    share/doc/tolvane/changelog.gz
    share/icons/hicolor/scalable/apps/tolvane.svg
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${s}x$s/apps/tolvane.png")
done
for f in "${expected[@]}"; do
    [[ -f $tree/$f ]] || fail "not installed: $f"
done
installed=$(cd "$tree" && find . -type f | sed 's|^\./||' | sort)
[[ $installed == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
    fail "installed files differ from the expected list:"$'\n'"$installed"
[[ -x $tree/bin/tolvane ]] || fail "bin/tolvane is not executable"
echo "${#expected[@]} files installed"

step "icons"
for s in "${sizes[@]}"; do
    info=$(file -b "$tree/share/icons/hicolor/${s}x$s/apps/tolvane.png")
    [[ $info == "PNG image data, $s x $s, "* ]] || fail "${s}x$s icon is: $info"
done
grep -q '<svg' "$tree/share/icons/hicolor/scalable/apps/tolvane.svg" || fail "the scalable icon is no SVG"
echo "PNG 16 to 256 pixels and SVG in hicolor"

step "desktop-file-validate"
entry=$tree/share/applications/tolvane.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate: $out"
key() { sed -n "s/^$1=//p" "$entry"; }
for k in Name 'Name\[zh_CN\]' Comment 'Comment\[zh_CN\]' Keywords 'Keywords\[zh_CN\]' Exec; do
    [[ -n $(key "$k") ]] || fail "the desktop entry has no $k"
done
[[ $(key Categories) == "Office;ContactManagement;" ]] || fail "Categories=$(key Categories)"
[[ $(key Icon) == tolvane && $(key Exec) == "tolvane %F" ]] || fail "Icon is not tolvane or Exec not 'tolvane %F'"
[[ $(key MimeType) == "text/vcard;text/x-vcard;" ]] || fail "MimeType=$(key MimeType)"
wmclass=$(key StartupWMClass)
[[ -n $wmclass ]] || fail "no StartupWMClass"
echo "accepted; StartupWMClass=$wmclass"

step "appstreamcli validate --no-net"
metainfo=$tree/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
grep -q '<screenshot' "$metainfo" || fail "no screenshot in the metainfo"
grep -q "<launchable type=\"desktop-id\">tolvane.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch tolvane.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

step "man -l"
page=$tree/share/man/man1/tolvane.1.gz
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l: $(cat "$work/man.err")"
[[ ! -s $work/man.err ]] || fail "man -l warns: $(cat "$work/man.err")"
for word in '--data-dir' 'XDG_DATA_HOME' '.local/share/tolvane' 'EXIT STATUS'; do
    grep -qF -- "$word" "$work/man.txt" || fail "the manual page does not mention $word"
done
echo "$(wc -l <"$work/man.txt") lines, no warnings"

# ---- 2. the installed program ---------------------------------------------------------------
step "installed program"
out=$("${clean_env[@]}" "$tree/bin/tolvane" --version)
[[ $out == "Tolvane $version" ]] || fail "--version: $out"
out=$("${clean_env[@]}" XDG_DATA_HOME="$work/xdg" "$tree/bin/tolvane" --help)
[[ $out == *"Data directory now: $work/xdg/tolvane (rule 3, installed program)" ]] ||
    fail "--help of the installed program: $out"
out=$("${clean_env[@]}" HOME="$work/home" "$tree/bin/tolvane" --help)
[[ $out == *"Data directory now: $work/home/.local/share/tolvane (rule 3, installed program)" ]] ||
    fail "--help without XDG_DATA_HOME: $out"
check_start "$tree/bin/tolvane" "$work/xdg/tolvane"

step "window class under Xvfb"
# Every top-level window of the program carries WM_CLASS; the first start's
# question is one. The class is what a dock matches with StartupWMClass.
# -displayfd lets the server take a free display itself: a number picked
# beforehand can be taken by another X server starting meanwhile.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
display=:$(head -n 1 "$work/display")
[[ $display != : ]] || fail "Xvfb named no display"
start "${clean_env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$tree/bin/tolvane" --data-dir "$work/x11data"
pid=$last_pid
class=
for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || { cat "$work/run.out" >&2; fail "the program ended under Xvfb"; }
    for w in $(DISPLAY=$display xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        if DISPLAY=$display xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$"; then
            class=$(DISPLAY=$display xprop -id "$w" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = //p')
            [[ -n $class ]] && break 2
        fi
    done
    sleep 0.1
done
stop "$pid"
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
[[ -n $class ]] || fail "no window of the program appeared"
[[ $class == "\"tolvane\", \"$wmclass\"" ]] || fail "WM_CLASS is $class, the desktop entry says $wmclass"
echo "WM_CLASS $class"

step "gio open book.vcf"
# A session of its own: the install's entry found through XDG_DATA_DIRS and its
# mimeinfo.cache, the program through PATH, the data in XDG_DATA_HOME, a window
# manager on Xvfb; the question and the summary answered as a user would.
session=$work/session
mkdir -p "$session/home" "$session/config" "$session/apps/applications"
cp "$entry" "$session/apps/applications/"
update-desktop-database "$session/apps/applications"
grep -qx 'text/vcard=tolvane.desktop;' "$session/apps/applications/mimeinfo.cache" ||
    fail "update-desktop-database did not register text/vcard: $(cat "$session/apps/applications/mimeinfo.cache")"
data=$session/home/tolvane
mkdir -m 0700 "$data"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:赵六\r\nN:赵;六;;;\r\nEND:VCARD\r\n' >"$work/first.vcf"
"${clean_env[@]}" "$tree/bin/tolvane" --data-dir "$data" import "$work/first.vcf" >/dev/null ||
    fail "import of the first contact"
book=$work/通讯录.vcf
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:钱七\r\nN:钱;七;;;\r\nTEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n' >"$book"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display2" 2>"$work/xvfb2.log" &
xvfb=$!
for _ in $(seq 300); do
    [[ -s $work/display2 ]] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb2.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
display=:$(head -n 1 "$work/display2")
DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
for _ in $(seq 300); do
    DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
session_env=("${clean_env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb PATH="$tree/bin:$PATH"
    XDG_DATA_HOME="$session/home" XDG_CONFIG_HOME="$session/config"
    XDG_DATA_DIRS="$session/apps:/usr/share" HOME="$session")
"${session_env[@]}" gio mime text/vcard >"$work/gio-mime.txt" 2>&1
grep -q 'tolvane.desktop' "$work/gio-mime.txt" || fail "gio mime text/vcard: $(cat "$work/gio-mime.txt")"
"${session_env[@]}" gio open "$book" >"$work/gio.out" 2>&1 || fail "gio open: $(cat "$work/gio.out")"
# Waits until the active window has the title $1.
await() {
    local w
    for _ in $(seq 600); do
        w=$(DISPLAY=$display xdotool getactivewindow 2>/dev/null) &&
            [[ $(DISPLAY=$display xdotool getwindowname "$w" 2>/dev/null) == "$1" ]] && return 0
        sleep 0.1
    done
    fail "no window '$1' came to the front (active: '$(DISPLAY=$display xdotool getwindowname "${w:-0}" 2>/dev/null)')"
}
press() { DISPLAY=$display xdotool key "$@"; }
await 确认       # 要从文件 … 导入联系人吗？ Yes is the default
press Return
await 信息       # the import's summary
press Return
await "TolvaneV0.3 *" # the main window, showing the imported contact: saved with Ctrl+S
# The program gio started, known by its window on this display.
pid=$(DISPLAY=$display xdotool getactivewindow getwindowpid)
[[ -n $pid ]] || fail "the main window names no process"
press ctrl+s
await TolvaneV0.3 # 保存完毕！ in a box of the program's name
press Return
stop "$pid"
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
"${clean_env[@]}" "$tree/bin/tolvane" --data-dir "$data" export "$work/after.vcf" >/dev/null ||
    fail "export after the import"
grep -q '^FN:钱七' "$work/after.vcf" && grep -q '^FN:赵六' "$work/after.vcf" ||
    fail "the opened file's contact is not in the store: $(cat "$work/after.vcf")"
echo "gio open: text/vcard → tolvane.desktop; the file offered, imported and saved"

# ---- 3. the Debian package ------------------------------------------------------------------
step "cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/package/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb"
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == tolvane && $(field Version) == "$version" ]] ||
    fail "package $(field Package) $(field Version)"
[[ $(field Depends) == *libqt6widgets6* && $(field Depends) == *libc6* ]] ||
    fail "Depends not from dpkg-shlibdeps: $(field Depends)"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[[ $control == "control md5sums " ]] || fail "control archive holds: $control"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, Installed-Size $(field Installed-Size) KiB"
echo "Depends: $(field Depends)"
echo "Recommends: $(field Recommends)"

step "lintian"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt"; fail "lintian reports errors"; }
grep -v '^running with root privileges' "$work/lintian.txt" || true
for level in E W I; do
    echo "lintian $level: $(grep -c "^$level: " "$work/lintian.txt" || true)"
done

# ---- 4. the unpacked package ----------------------------------------------------------------
step "dpkg -x"
unpacked=$work/unpacked
dpkg -x "$deb" "$unpacked"
packaged=$(cd "$unpacked/usr" && find . -type f | sed 's|^\./||' | sort)
[[ $packaged == "$installed" ]] || fail "the package's files differ from the install's:"$'\n'"$packaged"
out=$("${clean_env[@]}" "$unpacked/usr/bin/tolvane" --version)
[[ $out == "Tolvane $version" ]] || fail "--version of the unpacked program: $out"
check_start "$unpacked/usr/bin/tolvane" "$work/pkgdata" --data-dir "$work/pkgdata"
[[ $(cd "$unpacked/usr" && find . -type f | sed 's|^\./||' | sort) == "$installed" ]] ||
    fail "the unpacked program wrote into its own tree"
echo "install checks passed"
