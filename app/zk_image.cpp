/*
 * A clickable label of fixed size whose enabled state and bitmap change together, both going
 * through Load.
 */
#include "app/zk_image.h"

#include <QMouseEvent>
#include <QPixmap>

namespace isp {

TZKImage::TZKImage(QWidget* parent) : QLabel(parent) {
    setFixedSize(31, 31);
    setCursor(Qt::PointingHandCursor);
}

void TZKImage::Load(const char* name) {
    picture_ = QString::fromLatin1(name);
    setPixmap(QPixmap(QStringLiteral(":/data/") + picture_));
}

void TZKImage::ZKenable(const char* name) {
    setEnabled(true);
    Load(name);
}

void TZKImage::ZKdisable(const char* name) {
    setEnabled(false);
    Load(name);
}

void TZKImage::mouseReleaseEvent(QMouseEvent* e) {
    // The release must land inside the picture, so dragging the pointer off before letting go
    // emits nothing.
    if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(e);
}

}  // namespace isp
