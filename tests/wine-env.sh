# Sourced by the test scripts: a private 32-bit Wine prefix, a virtual X
# display and a warm wineserver for this shell, all stopped again on exit.
# The run command takes its virtual display from here too (lw_start_display).
#   LW_TEMPLATE  where the pristine template prefix lives (made once, reused)
#   LW_PREFIX    the prefix for this shell (a copy of the template)
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
LW_TEMPLATE=${LW_TEMPLATE:-/tmp/lurewatch-template-prefix}

lw_make_template() {
    if [ ! -f "$LW_TEMPLATE/system.reg" ]; then
        local tmp="$LW_TEMPLATE.tmp.$$"
        rm -rf "$tmp"
        WINEPREFIX="$tmp" wineboot -i </dev/null >/dev/null 2>&1
        WINEPREFIX="$tmp" wineserver -w </dev/null >/dev/null 2>&1
        rm -rf "$LW_TEMPLATE"
        mv "$tmp" "$LW_TEMPLATE"
    fi
}

# Copy the template: the large read-only part as hard links, the registry
# and every folder as real copies.
lw_copy_prefix() {
    local dest=$1
    rm -rf "$dest"
    cp -al "$LW_TEMPLATE" "$dest"
    for f in system.reg user.reg userdef.reg; do
        rm -f "$dest/$f"
        cp "$LW_TEMPLATE/$f" "$dest/$f"
    done
}

lw_start_display() {
    local fd_file
    fd_file=$(mktemp)
    Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$fd_file" 2>/dev/null </dev/null &
    LW_XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$fd_file" ] && break
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$fd_file")"
    rm -f "$fd_file"
}

lw_cleanup() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k </dev/null >/dev/null 2>&1
    [ -n "${LW_XVFB_PID:-}" ] && kill "$LW_XVFB_PID" 2>/dev/null
    [ -n "${LW_OWN_PREFIX:-}" ] && rm -rf "$LW_OWN_PREFIX"
    return 0
}

lw_wine_env() {
    lw_make_template
    LW_OWN_PREFIX=${LW_PREFIX:-$(mktemp -d /tmp/lurewatch-prefix.XXXXXX)}
    lw_copy_prefix "$LW_OWN_PREFIX"
    export WINEPREFIX=$LW_OWN_PREFIX
    trap lw_cleanup EXIT
    lw_start_display
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
}
