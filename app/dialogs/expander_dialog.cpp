/*
 * Shows the expanders as a list with check boxes and sizes itself to what it lists. Fill builds
 * the items and then has the window fitted to them, since the width is measured from the finished
 * item texts. The list items are the only store of the state: the buttons change their check
 * marks, and Lines rebuilds the caller's structures from them. The queries on enabled and checked
 * lines go through Lines as well, so they follow each click.
 */
#include "app/dialogs/expander_dialog.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "app/dialogs/dialog_style.h"

namespace isp {

namespace {
constexpr int kClientWidth = 944;  // as designed, before the first filling
constexpr int kClientHeight = 102;
constexpr int kListLeft = 16, kListTop = 16;
// 944 - 16 - 721 = 207 pixels from the list's right edge to the client's right edge; this stays
// constant when the list changes width.
constexpr int kRightOfList = kClientWidth - 16 - 721;  // the buttons' column and the margin
constexpr int kMinListWidth = 320;
constexpr int kDecorationAllowance = 24;  // the window manager's frame
constexpr int kListHeight = 68;
constexpr int kLineHeight = 16;
constexpr int kShownLinesWithoutGrowth = 4;
constexpr int kMostShownLines = 32;
// Separate from Qt::UserRole, which holds the bus address.
constexpr int kLineTextRole = Qt::UserRole + 1;  // the line as the session gave it
constexpr Qt::ItemFlags kEnabledLine =
    Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}  // namespace

TISP_EXP::TISP_EXP(QWidget* owner)
    : QDialog(owner, kFixedDialogFlags | Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("ISP_EXP"));
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("Choose expanders to update"));
    FixClientSize(*this, kClientWidth, kClientHeight);

    CLBexp = new QListWidget(this);
    CLBexp->setObjectName(QStringLiteral("CLBexp"));
    CLBexp->setFont(CourierFont(13));
    CLBexp->setUniformItemSizes(true);
    CLBexp->setSelectionMode(QAbstractItemView::SingleSelection);
    CLBexp->setTextElideMode(Qt::ElideNone);
    CLBexp->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Place(*CLBexp, kListLeft, kListTop, 721, kListHeight);

    auto button = [this](const char* name, const char* text, int left, int top, int width) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QLatin1String(name));
        // An auto-default button would take Enter while it has the focus; with this off, Enter
        // goes to the default button, Ok.
        b->setAutoDefault(false);
        Place(*b, left, top, width, 25);
        return b;
    };
    Ball = button("Ball", "&All", 746, 16, 72);
    Bnone = button("Bnone", "&None", 746, 48, 72);
    Bok = button("Bok", "&Ok", 859, 16, 54);
    Bcancel = button("Bcancel", "&Cancel", 842, 48, 88);
    Bok->setDefault(true);
    connect(Ball, &QPushButton::clicked, this, &TISP_EXP::BallClick);
    connect(Bnone, &QPushButton::clicked, this, &TISP_EXP::BnoneClick);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TISP_EXP::Fill(const std::vector<ExpanderLine>& lines,
                    const std::vector<std::string>& carried) {
    CLBexp->clear();
    // The carried versions in one column after the longest line.
    std::size_t column = 0;
    // Only lines that have a carried version count, so a long line without one does not push the
    // column out. As the column is at least as long as each of these lines, the resize below pads
    // and never cuts: texts of 10 and 14 characters give column 14, and the first gets 4 spaces.
    // `carried` may be shorter than `lines`; the rest then show no version.
    for (std::size_t i = 0; i < lines.size() && i < carried.size(); ++i)
        if (!carried[i].empty()) column = std::max(column, lines[i].text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ExpanderLine& line = lines[i];
        std::string shown = line.text;
        if (i < carried.size() && !carried[i].empty()) {
            shown.resize(column, ' ');
            shown += "   in file: " + carried[i];
        }
        auto* item = new QListWidgetItem(
            QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size())), CLBexp);
        item->setData(Qt::UserRole, line.address);
        // The shown text may have padding and a version added, so the plain text is kept beside it
        // for Lines to return.
        item->setData(kLineTextRole, QString::fromLatin1(line.text.data(),
                                                         static_cast<qsizetype>(line.text.size())));
        item->setSizeHint(QSize(0, kLineHeight));
        // A disabled line keeps its mark but cannot be changed.
        item->setFlags(line.enabled ? kEnabledLine : Qt::ItemFlags(Qt::ItemIsSelectable));
        item->setCheckState(line.checked ? Qt::Checked : Qt::Unchecked);
    }
    // Check marks are separate from the selection; clearing the latter leaves the marks as set
    // above.
    CLBexp->setCurrentRow(-1);
    CLBexp->clearSelection();
    // Must come after the loop, because ListWidthFor measures the items.
    SizeAndPlace(static_cast<int>(lines.size()));
}

std::vector<ExpanderLine> TISP_EXP::Lines() const {
    std::vector<ExpanderLine> out;
    for (int i = 0; i < CLBexp->count(); ++i) {
        const QListWidgetItem* item = CLBexp->item(i);
        // The enabled state is read back from the item flags, where Fill stored it; the order is
        // that of the rows, the same as the lines given to Fill.
        out.push_back({item->data(kLineTextRole).toString().toLatin1().toStdString(),
                       item->data(Qt::UserRole).toInt(), (item->flags() & Qt::ItemIsEnabled) != 0,
                       item->checkState() == Qt::Checked});
    }
    return out;
}

int TISP_EXP::EnabledCount() const {
    const auto lines = Lines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.enabled; }));
}

bool TISP_EXP::AnyEnabledChecked() const {
    const auto lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& l) { return l.enabled && l.checked; });
}

void TISP_EXP::BallClick() {
    CheckEnabledLines(true);
}

void TISP_EXP::BnoneClick() {
    CheckEnabledLines(false);
}

void TISP_EXP::CheckEnabledLines(bool checked) {
    for (int i = 0; i < CLBexp->count(); ++i) {
        QListWidgetItem* item = CLBexp->item(i);
        // Setting the state from code works on a disabled item too, so the flag has to be tested
        // here to keep its mark.
        if (item->flags() & Qt::ItemIsEnabled)
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

// Measures the texts as shown, with their "in file" part, in the list's own font. The result is at
// least 320 pixels, also for an empty list.
int TISP_EXP::ListWidthFor(int lineCount) const {
    const QFontMetrics fm(CLBexp->font());
    int text = 0;
    for (int i = 0; i < CLBexp->count(); ++i)
        text = std::max(text, fm.horizontalAdvance(CLBexp->item(i)->text()));
    const QStyle* st = CLBexp->style();
    // The check box before the text, the item's own padding, the list's
    // frame, and the scroll bar once more lines than fit are listed.
    const int check = st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, CLBexp) +
                      2 * st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, CLBexp) + 8;
    const int frame = 2 * CLBexp->frameWidth();
    const int bar = lineCount > kMostShownLines
                        ? st->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, CLBexp)
                        : 0;
    return std::max(kMinListWidth, text + check + frame + bar + 8);
}

void TISP_EXP::SizeAndPlace(int lineCount) {
    // Up to 4 lines fit the designed height, and beyond that each adds 16 pixels up to 32 lines.
    // 10 lines grow the dialog by 160 - 64 = 96 pixels, to a client height of 198; 40 lines count
    // as 32 and grow it by 448.
    const int shown = std::min(lineCount, kMostShownLines);
    const int grow = shown > kShownLinesWithoutGrowth
                         ? kLineHeight * shown - kLineHeight * kShownLinesWithoutGrowth
                         : 0;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // As wide as the longest line, within the screen; a line still too
    // wide scrolls sideways rather than being cut.
    const int mostList =
        std::max(kMinListWidth, work.width() - kDecorationAllowance - kListLeft - kRightOfList);
    // On a work area 1024 pixels wide the list gets at most 1024 - 24 - 16 - 207 = 777 pixels.
    const int list = std::min(ListWidthFor(lineCount), mostList);
    const int right = kListLeft + list;
    FixClientSize(*this, right + kRightOfList, kClientHeight + grow);
    CLBexp->setGeometry(kListLeft, kListTop, list, kListHeight + grow);
    // The offsets keep the designed gaps to the list: at its first width of 721 its right edge is
    // 737, and 737 + 9 gives the 746 used in the constructor.
    Ball->move(right + 9, 16);
    Bnone->move(right + 9, 48);
    Bok->move(right + 122, 16);
    Bcancel->move(right + 105, 48);

    // Centred across the work area, a third of the way down.
    if (!screen) return;
    const QSize outer = frameGeometry().size().expandedTo(size());
    // The lower bound of 0 keeps the top left corner on the work area when the dialog is larger
    // than it.
    move(work.left() + std::max(0, (work.width() - outer.width()) / 2),
         work.top() + std::max(0, (work.height() - outer.height()) / 3));
}

void TISP_EXP::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CLBexp->setFocus();
}

}  // namespace isp
