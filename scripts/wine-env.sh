# Sourced by the scripts: a 32-bit Wine prefix with the Chinese (GBK) ANSI
# code page, and an Xvfb display for dialogs.
: "${LUMORA_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)}"
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-lumora}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export LANG=zh_CN.GBK LC_ALL=zh_CN.GBK 2>/dev/null   # Wine reads the names itself (see lumora_utf8_locale below)
export DISPLAY="${LUMORA_DISPLAY:-:77}"

# A Unix path as Wine sees it (drive Z: is the root). winepath would start
# a Wine process for it, and could start the server inside a command
# substitution, which then waits for the server to end.
lumora_windows_path() {
    local path="Z:$1"
    echo "${path//\//\\}"
}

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

# Makes the template prefix once, under a lock, for test programs started side by side.
lumora_make_template_prefix() {
    (
        flock 9
        lumora_make_prefix
    ) 9>"$WINEPREFIX.lock"
}

# A prefix of its own for one run, from the template at $1 into $2. Files
# that Wine only reads are hard links (the system folder); what a run writes
# (the registry, the users' folders with their temp folder, the INI files)
# is copied.
lumora_copy_prefix() {
    local from="$1" to="$2" ini
    mkdir -p "$to"
    cp -a "$from"/*.reg "$from/dosdevices" "$to"/
    [ ! -e "$from/.update-timestamp" ] || cp -a "$from/.update-timestamp" "$to"/
    cp -al "$from/drive_c" "$to/drive_c" 2>/dev/null || { rm -rf "$to/drive_c"; cp -a "$from/drive_c" "$to/drive_c"; }
    rm -rf "$to/drive_c/users" "$to/drive_c/ProgramData"
    cp -a "$from/drive_c/users" "$to/drive_c/users"
    [ ! -d "$from/drive_c/ProgramData" ] || cp -a "$from/drive_c/ProgramData" "$to/drive_c/ProgramData"
    for ini in "$from"/drive_c/windows/*.ini; do
        [ ! -e "$ini" ] || cp --remove-destination "$ini" "$to/drive_c/windows/"
    done
}

# Starts an Xvfb on a display number it picks itself (free of every other
# server's), exports DISPLAY and leaves the server's process id in
# LUMORA_XVFB_PID. $1 is a folder for the server's notes.
lumora_private_display() {
    local folder="$1" number=""
    : >"$folder/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
    LUMORA_XVFB_PID=$!
    # The number is written once the server accepts connections.
    while [ -z "$number" ]; do
        if ! kill -0 "$LUMORA_XVFB_PID" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            tail -5 "$folder/xvfb.log" >&2 || true
            return 1
        fi
        read -r number <"$folder/display" || true
        [ -n "$number" ] || sleep 0.05
    done
    export DISPLAY=":$number"
}

# A Chinese locale whose Linux side is UTF-8: Wine keeps the GBK ANSI code
# page for the modules and reads the Linux command line (file names in any
# script) as UTF-8. Built once with localedef into a cache folder when the
# system has no such locale; without localedef the settings above stay.
lumora_utf8_locale() {
    local folder="${XDG_CACHE_HOME:-$HOME/.cache}/lumora-locale"
    if locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; then
        { export LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8; } 2>/dev/null
        return 0
    fi
    if [ ! -f "$folder/zh_CN.UTF-8/LC_CTYPE" ] && command -v localedef >/dev/null 2>&1; then
        # Built aside and moved in whole: scripts started side by side
        # never see half a locale.
        local made
        mkdir -p "$folder" && made="$(mktemp -d "$folder/.made.XXXXXX")" || return 0
        if localedef -i zh_CN -f UTF-8 "$made/zh_CN.UTF-8" >/dev/null 2>&1; then
            mv -T "$made/zh_CN.UTF-8" "$folder/zh_CN.UTF-8" 2>/dev/null || true
        fi
        rm -rf "$made"
    fi
    if [ -f "$folder/zh_CN.UTF-8/LC_CTYPE" ]; then
        export LOCPATH="$folder"
        { export LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8; } 2>/dev/null
    fi
}
lumora_utf8_locale
