# Sourced by scripts/windows.sh and scripts/screenshot.sh --windows: the wine
# prefix of the Windows build folder and what the programs under test need
# from it. Expects $win (the build folder) and $qt (the Qt built for mingw).
# A program that crashes ends with its error code: no debugger waits.
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
# The server runs detached from the calling shell (setsid), so nothing waits
# on the descriptors it inherits.
setsid wineserver -p 30 </dev/null >/dev/null 2>&1 || true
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
