# Sourced by the scripts: a 32-bit Wine prefix with the Chinese (GBK) ANSI
# code page, and an Xvfb display for dialogs.
: "${LUMORA_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)}"
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-lumora}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export LANG=zh_CN.GBK LC_ALL=zh_CN.GBK
export DISPLAY="${LUMORA_DISPLAY:-:77}"

lumora_start_display() {
    if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && ! [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ]; then
        Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
    fi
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
