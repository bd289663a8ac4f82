/*
 * Supplies the fonts and the sizing helpers that the dialogs use for their pixel layouts.
 */
#include "app/dialogs/dialog_style.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>

namespace isp {

QFont DialogFont() {
    QFont f;
    // The families are tried in this order; the style hint guides the choice when none of them is
    // installed.
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    // 8 points at 96 DPI are 8 * 96 / 72 = 10.67, rounded to 11 pixels.
    f.setPixelSize(11);
    return f;
}

QFont CourierFont(int pixels) {
    QFont f;
    f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                   QStringLiteral("Cousine"), QStringLiteral("DejaVu Sans Mono")});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(pixels);
    return f;
}

void FixClientSize(QDialog& dialog, int width, int height) {
    // This sets minimum and maximum size together, so a dialog that must grow later has to call it
    // again; a plain resize would be held to the old size.
    dialog.setFixedSize(width, height);
}

void Place(QWidget& w, int left, int top, int width, int height) {
    w.setGeometry(left, top, width, height);
}

}  // namespace isp
