// Fonts and placement shared by the dialogs. Positions and sizes are pixels
// of the client area, so fonts are sized in pixels too: the controls keep
// their places whatever the screen's DPI.
// Threading: user-interface thread only.
#pragma once

#include <QFont>

class QDialog;
class QWidget;

namespace isp {

// A dialog with a fixed-size frame, a caption and the system menu only.
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;

// "MS Sans Serif" 8 point (11 px), falling back to look-alike sans fonts.
QFont DialogFont();
// "Courier New" at `pixels`, falling back to metric-compatible monospace fonts.
QFont CourierFont(int pixels);
// A fixed-size client area of the given size.
void FixClientSize(QDialog& dialog, int width, int height);
// Places `w` at left,top with width,height in its parent's client area.
void Place(QWidget& w, int left, int top, int width, int height);

}  // namespace isp
