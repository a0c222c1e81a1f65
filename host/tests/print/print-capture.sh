#!/bin/bash
# Print capture for tests: a private CUPS server whose one raw queue hands
# every job to a capture backend that writes it to a file.
#
#   print-capture.sh <folder> <command> [arguments...]
#
# makes <folder> afresh with the server's configuration, spool, logs and
# socket in it, starts cupsd there, adds the queue (the server's default
# printer) and runs the command with
#   CUPS_SERVER          the server's socket: Wine's libcups prints there
#   LUMORA_PRINT_QUEUE   the queue's name
#   LUMORA_PRINT_JOBS    the folder of captured jobs as a Windows path
#                        (Z:\...); job n is job-n.ps, each page's text
#                        job-n-page-k.txt (see capture-backend)
#   WINEPREFIX           a template prefix of its own, made once from the
#                        usual one, in which the system's Chinese serif face
#                        (SimSun, 宋体) is WenQuanYi Micro Hei: its glyph
#                        names let ghostscript read the printed text back
# then stops the server and answers the command's exit status. Under CTest
# the command is scripts/wine-test.sh with the test program (CMake's
# lumora_print_test does this); a program waits for a job with
# PrintCapture.h. Printing through GDI: the queue is the default printer, so
# PrintDlg's OK and CreateDC of LUMORA_PRINT_QUEUE both reach it.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <folder> <command> [arguments...]" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
LUMORA_ROOT="$(cd "$here/../../.." && pwd)"
source "$LUMORA_ROOT/scripts/wine-env.sh"
folder="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
queue="LumoraCapture"
socket="$folder/cups.sock"
if [ ${#socket} -gt 100 ]; then
    echo "print capture: the socket path $socket is too long for a Unix socket" >&2
    exit 2
fi
command -v cupsd >/dev/null && command -v lpadmin >/dev/null || {
    echo "print capture: cupsd and lpadmin are missing (scripts/install-deps.sh installs them)" >&2
    exit 2
}

# A server of an earlier run killed outright (a timeout) is still there.
if [ -f "$folder/cupsd.pid" ]; then
    stale="$(cat "$folder/cupsd.pid")"
    if [ -n "$stale" ] && [ "$(cat "/proc/$stale/cmdline" 2>/dev/null | tr '\0' ' ')" = "cupsd -f -c $folder/conf/cupsd.conf -s $folder/conf/cups-files.conf " ]; then
        kill "$stale" 2>/dev/null
        while kill -0 "$stale" 2>/dev/null; do sleep 0.05; done
    fi
    rm -f "$folder/cupsd.pid"
fi
rm -rf "$folder"/conf "$folder"/spool "$folder"/tmp "$folder"/cache "$folder"/state "$folder"/bin \
    "$folder"/logs "$folder"/jobs "$socket"
mkdir -p "$folder"/{conf,spool,tmp,cache,state,logs,jobs,bin/backend}
chmod 755 "$folder" "$folder/jobs"
chmod 1777 "$folder/tmp"
# The system's filters and helpers, with our backend as the only one.
for part in cgi-bin daemon driver filter monitor notifier; do
    [ ! -e "/usr/lib/cups/$part" ] || ln -s "/usr/lib/cups/$part" "$folder/bin/$part"
done
cp "$here/capture-backend" "$folder/bin/backend/capture"
# A backend only its owner may run is run as that owner (root here), so it
# may write to the jobs folder whoever the server's filter user is.
chmod 700 "$folder/bin/backend/capture"

user="$(id -un)"
group="$(id -gn)"
{
    echo "ServerRoot $folder/conf"
    echo "RequestRoot $folder/spool"
    echo "TempDir $folder/tmp"
    echo "CacheDir $folder/cache"
    echo "StateDir $folder/state"
    echo "ServerBin $folder/bin"
    echo "DataDir /usr/share/cups"
    echo "AccessLog $folder/logs/access_log"
    echo "ErrorLog $folder/logs/error_log"
    echo "PageLog $folder/logs/page_log"
    echo "Printcap $folder/state/printcap"
    echo "FileDevice No"
    echo "Sandboxing Relaxed"
    if [ "$(id -u)" -ne 0 ]; then
        echo "User $user"
        echo "Group $group"
        echo "SystemGroup $group"
    fi
} >"$folder/conf/cups-files.conf"
cat >"$folder/conf/cupsd.conf" <<CONF
Listen $socket
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
JobRetryLimit 0
ErrorPolicy abort-job
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

cupsd -f -c "$folder/conf/cupsd.conf" -s "$folder/conf/cups-files.conf" >"$folder/logs/cupsd.out" 2>&1 &
cupsd_pid=$!
echo "$cupsd_pid" >"$folder/cupsd.pid"
stop_server() {
    kill "$cupsd_pid" 2>/dev/null
    wait "$cupsd_pid" 2>/dev/null
    rm -f "$folder/cupsd.pid"
}
trap stop_server EXIT
trap 'exit 143' TERM INT

export CUPS_SERVER="$socket"
# The server answers once its socket is listening. lpstat -r ends with 0
# either way: its (untranslated) words tell.
until [ "$(LC_ALL=C lpstat -r 2>/dev/null)" = "scheduler is running" ]; do
    if ! kill -0 "$cupsd_pid" 2>/dev/null; then
        echo "print capture: cupsd did not start:" >&2
        tail -5 "$folder/logs/error_log" "$folder/logs/cupsd.out" >&2 2>/dev/null
        exit 2
    fi
    sleep 0.05
done
if ! lpadmin -p "$queue" -E -v "capture:$folder/jobs" -D "Lumora print capture" >"$folder/logs/lpadmin.out" 2>&1 ||
    ! lpadmin -d "$queue" >>"$folder/logs/lpadmin.out" 2>&1; then
    echo "print capture: the queue could not be added:" >&2
    cat "$folder/logs/lpadmin.out" >&2
    exit 2
fi

# The template prefix with the font replacement, made once under a lock.
base="$WINEPREFIX"
export WINEPREFIX="$base-print"
(
    flock 9
    if [ ! -f "$WINEPREFIX/.print-fonts" ]; then
        WINEPREFIX="$base" lumora_make_template_prefix
        rm -rf "$WINEPREFIX.made"
        lumora_copy_prefix "$base" "$WINEPREFIX.made"
        for face in SimSun "宋体" NSimSun "新宋体"; do
            WINEPREFIX="$WINEPREFIX.made" wine reg add 'HKCU\Software\Wine\Fonts\Replacements' \
                /v "$face" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
        done
        WINEPREFIX="$WINEPREFIX.made" wineserver -w
        touch "$WINEPREFIX.made/.print-fonts"
        rm -rf "$WINEPREFIX"
        mv "$WINEPREFIX.made" "$WINEPREFIX"
    fi
) 9>"$base-print.lock"

export LUMORA_PRINT_QUEUE="$queue"
export LUMORA_PRINT_JOBS="Z:${folder//\//\\}\\jobs"
"$@"
