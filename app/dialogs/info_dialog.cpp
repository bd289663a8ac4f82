/*
 * Shows a block of text in a window that fits itself around it. Each SetText measures the label
 * first, then sizes the window from it and centres the result, so the text can be replaced at any
 * time.
 */
#include "app/dialogs/info_dialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <algorithm>

#include "app/dialogs/dialog_style.h"

namespace isp {

TISP_INFO::TISP_INFO(QWidget* owner) : QDialog(owner, kFixedDialogFlags) {
    setObjectName(QStringLiteral("ISP_INFO"));
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("Info"));
    Linfo = new QLabel(this);
    Linfo->setObjectName(QStringLiteral("Linfo"));
    Linfo->setFont(CourierFont(15));
    // Plain text keeps the label from taking characters such as "<" for markup.
    Linfo->setTextFormat(Qt::PlainText);
    Linfo->move(kMargin, kMargin);
    SetText("");
}

void TISP_INFO::SetText(std::string_view text) {
    Linfo->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    // The label must take its new size first, as the window is computed from it: 200 by 90 gives a
    // client area of 224 by 114.
    Linfo->adjustSize();
    // A margin all round, so no version touches the frame.
    FixClientSize(*this, std::max(Linfo->width() + 2 * kMargin, 120),
                  std::max(Linfo->height() + 2 * kMargin, 16));
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    move(area.center() - rect().center());
}

void TISP_INFO::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Esc accepts too, where QDialog by itself would reject.
            accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace isp
