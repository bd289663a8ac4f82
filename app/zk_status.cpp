#include "app/zk_status.h"

#include <QFontMetrics>
#include <QPainter>

namespace isp {

namespace {
Rgb ToRgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}
QColor ToQColor(Rgb c) {
    return QColor(c.r, c.g, c.b);
}
// Single-byte device text shown as Latin-1, one cell per byte.
QString CellText(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

TZKStatus::TZKStatus(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    model_.SetCanvas(this);
}

void TZKStatus::ZKinit() {
    face_ = palette().color(QPalette::Button);
    text_ = palette().color(QPalette::ButtonText);
    model_.ZKinit(ToRgb(face_), ToRgb(text_));
    // Read after the model's ZKinit, which has by then received the palette colours.
    shade_ = ToQColor(model_.ShadeRGB);
    font_ = QFont(QStringLiteral("Courier New"));
    font_.setStyleHint(QFont::TypeWriter);
    font_.setFixedPitch(true);
    font_.setPointSize(12);
    lastColour_ = text_;
    ZKclear();
}

// The cell size given to the model stays that of the old font until the next ZKclear measures it
// again.
void TZKStatus::SetFontPointSize(int points) {
    font_.setPointSize(points);
}

void TZKStatus::ZKclear() {
    // A QImage without width or height is null and cannot be painted on, so a 0 x 20 widget gets a
    // 1 x 20 image.
    if (bitmap_.size() != size())
        bitmap_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    const QFontMetrics fm(font_);
    model_.ZKclear(width(), height(), fm.horizontalAdvance(QLatin1Char(' ')), fm.height());
    update();
}

// A new size drops the drawn text and leaves a blank image.
void TZKStatus::resizeEvent(QResizeEvent*) {
    if (bitmap_.size() != size()) {
        bitmap_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        bitmap_.fill(face_);
    }
}

void TZKStatus::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, bitmap_);
}

void TZKStatus::Fill() {
    bitmap_.fill(face_);
}

// Bold and colour stay set afterwards, and DrawPlainText draws with them.
void TZKStatus::DrawChar(int x, int y, char c, Rgb colour, bool bold) {
    QPainter p(&bitmap_);
    font_.setBold(bold);
    lastColour_ = ToQColor(colour);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    const int w = model_.CharWidth, h = model_.CharHeight;
    p.fillRect(x, y, w, h, face_);
    p.setPen(lastColour_);
    p.drawText(x, y + fm.ascent(), CellText(std::string_view(&c, 1)));
}

void TZKStatus::DrawPlainText(int x, int y, std::string_view text) {
    QPainter p(&bitmap_);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    // Clears up to the right edge, so no tail of a longer earlier text remains.
    p.fillRect(x, y, width() - x, model_.CharHeight, face_);
    p.setPen(lastColour_);
    p.drawText(x, y + fm.ascent(), CellText(text));
}

// x2 is exclusive: 10 and 14 mask pixels 10 to 13, because drawLine includes both ends.
void TZKStatus::MaskLine(int x1, int x2, int y) {
    if (x2 <= x1) return;
    QPainter p(&bitmap_);
    // The mask pen: each pixel becomes pixel AND shade.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.setPen(QPen(shade_, 1));
    p.drawLine(x1, y, x2 - 1, y);
}

void TZKStatus::DrawTextOverBand(int x, int y, std::string_view text) {
    QPainter p(&bitmap_);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    p.setPen(lastColour_);
    p.drawText(x, y + fm.ascent(), CellText(text));
}

void TZKStatus::SetTitle(std::string_view title) {
    if (titleSink_) titleSink_(CellText(title));
}

}  // namespace isp
