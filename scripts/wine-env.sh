# Sourced by the scripts: a 32-bit Wine prefix with the Chinese (GBK) ANSI
# code page, and an Xvfb display for dialogs.
: "${LUMORA_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)}"
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-lumora}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export LANG=zh_CN.GBK LC_ALL=zh_CN.GBK 2>/dev/null   # Wine reads the names itself
export DISPLAY="${LUMORA_DISPLAY:-:77}"

lumora_display_answers() {
    if command -v xdpyinfo >/dev/null 2>&1; then
        xdpyinfo -display "$1" >/dev/null 2>&1
    else   # without x11-utils: a socket and a live server for that display
        [ -S "/tmp/.X11-unix/X${1#:}" ] && pgrep -f "Xvfb $1( |\$)" >/dev/null 2>&1
    fi
}

# Uses the display when a server answers on it; otherwise starts Xvfb there,
# or on the next free number. A server that was killed leaves its socket and
# lock file behind, so only an answer counts as a running display.
lumora_start_display() {
    local n="${DISPLAY#:}" log pid
    for _ in 1 2 3 4 5 6 7 8; do
        if lumora_display_answers ":$n"; then export DISPLAY=":$n"; return 0; fi
        log="${TMPDIR:-/tmp}/lumora-xvfb-$n.log"
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
        pid=$!
        for _ in $(seq 150); do
            if lumora_display_answers ":$n"; then export DISPLAY=":$n"; return 0; fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill "$pid" 2>/dev/null || true
        echo "Xvfb could not start on :$n:" >&2
        tail -5 "$log" >&2 || true
        n=$((n + 1))
    done
    echo "no X display could be started; dialogs cannot run" >&2
    return 1
}

lumora_make_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    # Xvfb has no window manager: unmanaged windows close without waiting for one.
    if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
        wineserver -w || true
    fi
}
