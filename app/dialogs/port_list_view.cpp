/*
 * Draws the TZKRS list as radio buttons inside a scroll area. Rebuild makes one button per entry
 * and is needed when the entries change; Sync copies just the checked and enabled states. A
 * button's index, its id in the group and its entry number in the list are the same value. Clicks
 * go to the list first and the buttons are then redrawn from it, so the list has the last word on
 * what is checked.
 */
#include "app/dialogs/port_list_view.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QRadioButton>
#include <QScrollBar>
#include <algorithm>

#include "link/tzkrs.h"

namespace isp {

namespace {
// Room below the last button, as the scroll box's margin.
constexpr int kScrollMargin = 8;
constexpr int kButtonWidth = 64;
}  // namespace

QString ShownPortCaption(const std::string& caption) {
    QString shown = QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size()));
    // Strips the prefix at the start of the name; a caption such as "COM3" is shown as it is.
    if (shown.startsWith(QLatin1String("/dev/"))) shown.remove(0, 5);
    return shown;
}

PortListView::PortListView(TZKRS& rs, QWidget* parent)
    : QScrollArea(parent), rs_(rs), box_(new QWidget), group_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("ZKRS"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Window);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    // The scroll area takes ownership of the box, which was created without a parent. As it is not
    // resizable by the area, Rebuild must set its size.
    setWidget(box_);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, &PortListView::OnClicked);
    Rebuild();
}

// Gives null for an index out of range. The pointer is good until the next Rebuild, which deletes
// the buttons.
QRadioButton* PortListView::Button(int i) const {
    return (i >= 0 && i < ButtonCount()) ? buttons_[static_cast<std::size_t>(i)] : nullptr;
}

// The old buttons are deleted at once, so this must not run from inside a click of one of them.
void PortListView::Rebuild() {
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        group_->removeButton(*it);
        delete *it;
    }
    buttons_.clear();

    const Geometry g;
    resize(g.boxWidth, g.boxHeight);
    const auto& model = rs_.Buttons();
    const QFontMetrics fm(font());
    int right = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        auto* b = new QRadioButton(ShownPortCaption(model[i].caption), box_);
        b->setObjectName(QStringLiteral("port%1").arg(i));
        // Entry 0 is "no port" and gets no tool tip.
        if (i > 0) b->setToolTip(QString::fromLocal8Bit(rs_.Name(static_cast<int>(i)).c_str()));
        // Buttons are 18 pixels apart: entry 3 has its top at 18 * 3 + 8 = 62.
        const int top = (g.itemHeight + 1) * static_cast<int>(i) + g.top;
        // A long name widens its button instead of being cut off; the box
        // then scrolls sideways.
        const int width = std::max(kButtonWidth, b->sizeHint().width());
        b->setGeometry(g.left, top, width, g.itemHeight);
        right = std::max(right, g.left + width);
        group_->addButton(b, static_cast<int>(i));
        buttons_.push_back(b);
        // A child added to a parent that is already visible stays hidden until it is shown.
        b->show();
    }
    const int bottom = (g.itemHeight + 1) * static_cast<int>(model.size()) + g.top;
    // The box must cover the widest button and the last one, since the scroll range follows its
    // size. Five entries give 18 * 5 + 8 + 8 = 106 pixels in height.
    box_->resize(right, bottom + kScrollMargin);
    Sync();
}

void PortListView::Sync() {
    const auto& model = rs_.Buttons();
    // An exclusive group cannot show "nothing checked"; lift it while copying.
    group_->setExclusive(false);
    // Bounded by both lengths, because the list may have changed size since the last Rebuild.
    for (std::size_t i = 0; i < buttons_.size() && i < model.size(); ++i) {
        buttons_[i]->setChecked(model[i].checked);
        buttons_[i]->setEnabled(model[i].enabled);
    }
    group_->setExclusive(true);
}

void PortListView::FocusChecked() {
    for (QRadioButton* b : buttons_) {
        if (b->isChecked() && b->isEnabled()) {
            b->setFocus();
            ensureWidgetVisible(b);
            return;
        }
    }
}

void PortListView::OnClicked(int i) {
    // The clicked button has already changed on screen; the Sync after this puts back whatever the
    // list accepted. Setting marks in Sync does not emit idClicked, so this does not call itself
    // again.
    rs_.Click(i);
    Sync();
}

}  // namespace isp
