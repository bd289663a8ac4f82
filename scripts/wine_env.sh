# Sourced by scripts/windows.sh and scripts/screenshot.sh --windows: the wine
# prefix of the Windows build folder and what the programs under test need
# from it. Expects $win (the build folder) and $qt (the Qt built for mingw).
# A program that crashes ends with its error code: no debugger waits.
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# One server for the whole run, started before any wine program. A server
# that a program starts on its own lingers only 3 s after the last program
# ends, and a program that connects while it shuts down is cut off ("wine
# client error: recvmsg: Connection reset by peer"); "wineserver -p" cannot
# change a server that runs already (it exits 2). So a server left from an
# earlier run (another display, another persistence) is ended first, and
# ours runs detached from the calling shell (setsid), so nothing waits on the
# descriptors it inherits. The callers end it (wineserver -k) when done.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
fresh=0
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  fresh=1
fi
mkdir -p "$WINEPREFIX"
setsid wineserver -p 120 </dev/null >/dev/null 2>&1 || true
if ((fresh)); then wineboot -i >/dev/null 2>&1 || true; fi
# wine has neither "Courier New" (the log's font) nor the dialogs' fonts:
# DejaVu (fonts-dejavu-core) stands in for them.
wine_fonts() {
  local key='HKCU\Software\Wine\Fonts\Replacements' f
  wine reg add "$key" /v 'Courier New' /d 'DejaVu Sans Mono' /f >/dev/null 2>&1 || true
  for f in 'Tahoma' 'MS Shell Dlg' 'MS Shell Dlg 2' 'Segoe UI' 'Microsoft Sans Serif' 'Arial'; do
    wine reg add "$key" /v "$f" /d 'DejaVu Sans' /f >/dev/null 2>&1 || true
  done
}
wine_fonts
# Programs that link Qt find its DLLs and its plugins (the offscreen and
# windows platforms) through the prefix's PATH and the plugin path.
export WINEPATH QT_PLUGIN_PATH
WINEPATH=$(winepath -w "$qt/bin" 2>/dev/null)
QT_PLUGIN_PATH=$(winepath -w "$qt/plugins" 2>/dev/null)
