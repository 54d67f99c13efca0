# wine-desktop.sh: a desktop for one test run of Windows programs under
# wine, with windows that can be seen, clicked and photographed: a virtual X
# display (Xvfb, on a display number the server picks itself), openbox as the
# window manager, trayer as the system tray (wine's notify icons dock in it),
# and a wine prefix that draws through the X11 driver and shows Chinese text
# as text, not as boxes: the faces of wine's dialogs, message boxes and
# common controls are linked to WenQuanYi Micro Hei, and the Chinese faces
# programs name (宋体, 微软雅黑, ...) are replaced by it.
#
# Usage (bash; source it, then call the functions):
#   source tools/wine-desktop.sh
#   trap wine_desktop_stop EXIT           # the caller's trap; this file sets none
#   wine_desktop_start PREFIX OUTDIR      # exports DISPLAY, WINEPREFIX, WINEDEBUG,
#                                         # WINEDLLOVERRIDES; about 15-20 s
#   wine "$BUILD/bin/program.exe" &
#   id=$(wine_desktop_wait_window '^Title$' 20)   # a mapped window, by title regex
#   wine_desktop_shot name "$id"          # OUTDIR/name.png (window with its frame)
#   wine_desktop_shot name '^Title$'      # the same, waiting for the window first
#   wine_desktop_shot whole               # OUTDIR/whole.png (the whole screen)
#   wine_desktop_wait_gone "$id" 10       # until that window is no longer viewable
#   wine_desktop_stop                     # ends wineserver, trayer, openbox, Xvfb
#
# PREFIX: a wine prefix of the caller's own, made on first use. Do not share
# it with tools/wine-run.sh, which selects the null driver for headless runs
# (with it no top-level window can be made); this script selects the X11
# driver again in any prefix it is given. OUTDIR: where the pictures go (made
# if missing). Screen size: WINE_DESKTOP_SIZE (default 1024x700x24); the tray
# is the 96x28 strip in the bottom right corner (with the default size, an
# icon docked first sits at about 1012,686 for xdotool's clicks). Set
# WINE_DESKTOP_NO_TRAY=1 to run without a tray. WINEDLLOVERRIDES, when not
# set, keeps wine's .NET and HTML installers and its menu builder (which
# would copy Start-menu entries into this machine's menus) from running.
# Every wait has a deadline; the functions return non-zero (and say why on
# stderr) instead of exiting, so they work under set -e and without it.
# Logs of the X server, openbox, trayer and the prefix's set-up are in
# $WINE_DESKTOP_WORK until wine_desktop_stop.
# Needs: xvfb openbox trayer xdotool imagemagick x11-utils fonts-wqy-microhei
# python3 wine (tools/deps.sh test); x11-xserver-utils for the background.

_wine_desktop_pids=()

# _wine_desktop_until <seconds> <command...>: runs the command every 0.1 s
# until it succeeds; status 1 once the seconds have passed.
_wine_desktop_until() {
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

_wine_desktop_fail() {
    echo "wine-desktop: $*" >&2
    return 1
}

# A window manager has announced itself on the display.
_wine_desktop_wm_running() {
    [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null) == *'window id'* ]]
}

# A system tray has taken its selection on the display.
_wine_desktop_tray_ready() {
    python3 - << 'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(1)
owner = x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
x.XCloseDisplay(display)
sys.exit(0 if owner else 1)
PY
}

# The faces wine's own dialogs, message boxes and common controls (list and
# tree views, tabs, status bars, menus) ask for; each gets the CJK font as
# its fallback for the characters it lacks.
_wine_desktop_linked_faces=(
    "Tahoma" "Tahoma Bold" "MS Shell Dlg" "MS Shell Dlg 2" "MS Sans Serif" "Microsoft Sans Serif"
    "Segoe UI" "Arial" "Arial Bold" "Times New Roman" "Courier New" "Lucida Sans Unicode"
    "Verdana" "Marlett"
)
# The Chinese faces that Chinese programs name themselves (NSIS's Chinese
# pages ask for 宋体, for example); wine has none of them, and its
# stand-in for a missing face has no CJK characters. They are replaced by
# the CJK font as a whole.
_wine_desktop_replaced_faces=(
    "SimSun" "宋体" "NSimSun" "新宋体" "SimHei" "黑体" "Microsoft YaHei" "微软雅黑"
    "Microsoft YaHei UI" "KaiTi" "楷体" "FangSong" "仿宋" "DengXian" "等线"
    "PMingLiU" "新細明體" "MingLiU" "細明體" "Microsoft JhengHei" "微軟正黑體"
)

# _wine_desktop_reg_file FILE: the display driver, font links and font
# replacements as a .reg file for regedit, in UTF-16LE with its byte-order
# mark: the one form in which wine's regedit takes both the Chinese names
# and the multi-string links as they are.
_wine_desktop_reg_file() {
    local face links
    # REG_MULTI_SZ as hex(7): UTF-16LE, each string and the list ending with a NUL.
    links=$(printf 'wqy-microhei.ttc,WenQuanYi Micro Hei\0wqy-microhei.ttc,WenQuanYi Micro Hei Mono\0\0' |
        iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\r\n"Graphics"="x11"\r\n\r\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
        for face in "${_wine_desktop_linked_faces[@]}"; do
            printf '"%s"=hex(7):%s\r\n' "$face" "$links"
        done
        printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
        for face in "${_wine_desktop_replaced_faces[@]}"; do
            printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
        done
        printf '\r\n'
    } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } > "$1"
}

# _wine_desktop_prefix PREFIX: makes the prefix if needed and sets its
# display driver and fonts. The wine programs run here get none of the
# caller's descriptors: the prefix's server and its background programs
# outlive them, and would otherwise keep the caller's pipes open.
_wine_desktop_prefix() {
    local prefix=$1 log=$WINE_DESKTOP_WORK/prefix.log reg=$WINE_DESKTOP_WORK/desktop.reg
    if [ ! -f "$prefix/system.reg" ]; then
        timeout 120 wineboot --init < /dev/null > "$log" 2>&1 ||
            { _wine_desktop_fail "wineboot failed: $(tail -5 "$log")"; return 1; }
    fi
    _wine_desktop_reg_file "$reg" || { _wine_desktop_fail "could not write $reg"; return 1; }
    timeout 60 wine regedit /S "$(winepath -w "$reg" 2> /dev/null)" < /dev/null >> "$log" 2>&1 ||
        { _wine_desktop_fail "regedit could not import the fonts: $(tail -5 "$log")"; return 1; }
    # regedit says nothing when a line is refused: the values are read back.
    local links drivers
    links=$(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v 'MS Shell Dlg' < /dev/null 2>> "$log")
    [[ $links == *'wqy-microhei.ttc,WenQuanYi Micro Hei\0'* ]] ||
        { _wine_desktop_fail "the font links did not reach the registry: $links"; return 1; }
    drivers=$(timeout 60 wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics < /dev/null 2>> "$log")
    [[ $drivers == *x11* ]] || { _wine_desktop_fail "the X11 driver was not selected: $drivers"; return 1; }
}

# wine_desktop_start PREFIX OUTDIR: starts the display, the window manager,
# the tray and the prefix's server. Status 0 when all are up.
wine_desktop_start() {
    [ $# -ge 2 ] || { _wine_desktop_fail "usage: wine_desktop_start PREFIX OUTDIR"; return 1; }
    local need
    for need in Xvfb:xvfb openbox:openbox trayer:trayer xdotool:xdotool import:imagemagick \
        xwininfo:x11-utils xdpyinfo:x11-utils xprop:x11-utils python3:python3 wine:wine \
        wineserver:wine iconv:libc-bin; do
        command -v "${need%%:*}" > /dev/null ||
            { _wine_desktop_fail "${need%%:*} not installed: apt-get install ${need#*:}"; return 1; }
    done
    # (not fc-list | grep -q: under pipefail the early end of grep fails the pipe)
    [[ $(fc-list : file 2> /dev/null) == *wqy-microhei* ]] ||
        { _wine_desktop_fail "WenQuanYi Micro Hei not installed: apt-get install fonts-wqy-microhei"; return 1; }
    mkdir -p "$1" "$2" || return 1
    WINEPREFIX=$(cd "$1" && pwd)
    WINE_DESKTOP_OUT=$(cd "$2" && pwd)
    WINE_DESKTOP_WORK=$(mktemp -d "${TMPDIR:-/tmp}/wine-desktop.XXXXXX") || return 1
    export WINEPREFIX WINE_DESKTOP_OUT WINE_DESKTOP_WORK
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=,winemenubuilder.exe=d}
    _wine_desktop_pids=()

    # A server left from an earlier run would keep its desktop process on a
    # display that is gone.
    timeout 15 wineserver -k < /dev/null > /dev/null 2>&1 || true

    # -noreset: without it the server resets when its last client leaves,
    # and a client connecting during the reset is refused now and then.
    Xvfb -displayfd 3 -noreset -screen 0 "${WINE_DESKTOP_SIZE:-1024x700x24}" -nolisten tcp \
        3> "$WINE_DESKTOP_WORK/display" < /dev/null > "$WINE_DESKTOP_WORK/xvfb.log" 2>&1 &
    _wine_desktop_pids+=($!)
    _wine_desktop_until 20 test -s "$WINE_DESKTOP_WORK/display" ||
        { _wine_desktop_fail "Xvfb did not start: $(cat "$WINE_DESKTOP_WORK/xvfb.log")"; return 1; }
    DISPLAY=:$(tr -d '\n' < "$WINE_DESKTOP_WORK/display")
    export DISPLAY
    _wine_desktop_until 10 xdpyinfo > /dev/null 2>&1 ||
        { _wine_desktop_fail "Xvfb does not answer on $DISPLAY"; return 1; }

    openbox --sm-disable < /dev/null > "$WINE_DESKTOP_WORK/openbox.log" 2>&1 &
    _wine_desktop_pids+=($!)
    _wine_desktop_until 15 _wine_desktop_wm_running ||
        { _wine_desktop_fail "openbox did not start: $(cat "$WINE_DESKTOP_WORK/openbox.log")"; return 1; }
    xsetroot -solid '#4a6f8a' 2> /dev/null || true

    if [ -z "${WINE_DESKTOP_NO_TRAY:-}" ]; then
        trayer --edge bottom --align right --widthtype pixel --width 96 --heighttype pixel --height 28 \
            --SetDockType true --SetPartialStrut true --transparent false --tint 0xd8d8d8 \
            < /dev/null > "$WINE_DESKTOP_WORK/trayer.log" 2>&1 &
        _wine_desktop_pids+=($!)
        _wine_desktop_until 15 _wine_desktop_tray_ready ||
            { _wine_desktop_fail "trayer did not take the tray: $(cat "$WINE_DESKTOP_WORK/trayer.log")"; return 1; }
    fi

    wineserver -p < /dev/null > /dev/null 2>&1 || true
    _wine_desktop_prefix "$WINEPREFIX" || return 1
    # A fresh server, so that every wine process (the desktop process too)
    # starts with the font links in place; it stays while the desktop is up
    # (until wine_desktop_stop), so each program starts in a fraction of a
    # second.
    timeout 15 wineserver -k < /dev/null > /dev/null 2>&1 || true
    timeout 15 wineserver -w < /dev/null > /dev/null 2>&1 || true
    wineserver -p < /dev/null > /dev/null 2>&1 || true
    # Starts wine's services and its desktop process on this display now,
    # rather than inside the first program the caller times.
    timeout 60 wine rundll32.exe user32.dll,GetDesktopWindow < /dev/null > /dev/null 2>&1 || true
    echo "wine-desktop: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX pictures in $WINE_DESKTOP_OUT"
}

# wine_desktop_stop: ends the prefix's server (and with it the wine
# programs still running), then trayer, openbox and Xvfb. Safe to call twice
# and when start failed half-way.
wine_desktop_stop() {
    local p
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        timeout 15 wineserver -k < /dev/null > /dev/null 2>&1 || true
        timeout 15 wineserver -w < /dev/null > /dev/null 2>&1 || true
    fi
    for ((i = ${#_wine_desktop_pids[@]} - 1; i >= 0; i--)); do
        p=${_wine_desktop_pids[i]}
        kill "$p" 2> /dev/null || continue
        _wine_desktop_until 5 eval "! kill -0 $p 2> /dev/null" || kill -KILL "$p" 2> /dev/null || true
        wait "$p" 2> /dev/null || true
    done
    _wine_desktop_pids=()
    if [ -n "${WINE_DESKTOP_WORK:-}" ] && [ -d "$WINE_DESKTOP_WORK" ]; then
        rm -rf "$WINE_DESKTOP_WORK"
    fi
    WINE_DESKTOP_WORK=
    return 0
}

# wine_desktop_wait_window TITLE-REGEX [SECONDS]: prints the id of a mapped
# (visible) window whose title matches, once there is one (default 15 s).
wine_desktop_wait_window() {
    local deadline=$((SECONDS + ${2:-15})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    _wine_desktop_fail "no window titled /$1/ within ${2:-15} s"
}

_wine_desktop_viewable() {
    [[ $(xwininfo -id "$1" 2> /dev/null) == *IsViewable* ]]
}

# wine_desktop_wait_gone WINDOW-ID [SECONDS]: until the window is no longer
# on the screen (default 10 s).
wine_desktop_wait_gone() {
    _wine_desktop_until "${2:-10}" eval "! _wine_desktop_viewable $1" ||
        _wine_desktop_fail "window $1 still on the screen after ${2:-10} s"
}

# _wine_desktop_capture WINDOW-ID|root FILE: the window with the frame the
# window manager put around it.
_wine_desktop_capture() {
    if [ "$1" = root ]; then
        import -window root "$2" 2> /dev/null
        return
    fi
    local frame root
    frame=$(xwininfo -id "$1" -tree 2> /dev/null | awk '/Parent window id/ {print $4}' || true)
    root=$(xwininfo -root 2> /dev/null | awk '/Window id/ {print $4}')
    if [ -n "$frame" ] && [ "$frame" != "$root" ]; then
        import -window "$frame" "$2" 2> /dev/null
    else
        import -window "$1" "$2" 2> /dev/null
    fi
}

# wine_desktop_shot NAME [WINDOW-ID|TITLE-REGEX]: saves OUTDIR/NAME.png, of
# the whole screen or of one window (with its frame). The picture is taken
# when two captures 0.2 s apart agree (the window has painted); after 5 s it
# is taken anyway. Prints the file's path.
wine_desktop_shot() {
    [ -n "${WINE_DESKTOP_WORK:-}" ] || { _wine_desktop_fail "wine_desktop_start first"; return 1; }
    local target=${2:-root} file=$WINE_DESKTOP_OUT/$1.png
    if [ "$target" != root ] && ! [[ $target =~ ^[0-9]+$ ]]; then
        target=$(wine_desktop_wait_window "$target" 15) || return 1
    fi
    if [ "$target" != root ]; then
        _wine_desktop_until 10 _wine_desktop_viewable "$target" ||
            { _wine_desktop_fail "window $target not on the screen for $1"; return 1; }
    fi
    local deadline=$((SECONDS + 5))
    _wine_desktop_capture "$target" "rgb:$WINE_DESKTOP_WORK/shot-a" || true
    while [ $SECONDS -lt $deadline ]; do
        sleep 0.2
        _wine_desktop_capture "$target" "rgb:$WINE_DESKTOP_WORK/shot-b" || true
        cmp -s "$WINE_DESKTOP_WORK/shot-a" "$WINE_DESKTOP_WORK/shot-b" && break
        mv -f "$WINE_DESKTOP_WORK/shot-b" "$WINE_DESKTOP_WORK/shot-a"
    done
    _wine_desktop_capture "$target" "$file" || { _wine_desktop_fail "could not capture $target"; return 1; }
    echo "$file"
}
