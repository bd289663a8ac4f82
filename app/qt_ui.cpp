#include "app/qt_ui.h"

#include <QListWidget>
#include <utility>

#include "app/headless_run.h"
#include "session/expanders.h"
#include "session/usb_modules.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include "app/window_rules.h"

namespace isp {

// Each byte becomes the character with the same code, so 0xE9 shows as é and no byte sequence is
// rejected. InputText goes the other way with toLatin1.
QString DeviceText(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

namespace {

// A message box that places itself once its size is known, before it is
// mapped (no jump on the screen).
class PlacedMessageBox final : public QMessageBox {
  public:
    PlacedMessageBox(QWidget* owner, std::function<QPoint(QSize)> place)
        : QMessageBox(owner), place_(std::move(place)) {}

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (!place_ || event->spontaneous()) return;
        move(place_(size()));
        replace_ = true;
    }
    // Some window managers centre a dialog over its owner when they map it;
    // asked again once it is on the screen, they move it.
    bool event(QEvent* e) override {
        const bool handled = QMessageBox::event(e);
        if (replace_ && e->type() == QEvent::WindowActivate) {
            replace_ = false;
            const QPoint want = place_(size());
            if (frameGeometry().topLeft() != want) move(want);
        }
        return handled;
    }

  private:
    std::function<QPoint(QSize)> place_;
    bool replace_ = false;
};

}  // namespace

MsgAnswer QtUi::Message(std::string_view text, MsgKind kind, MsgButtons buttons) {
    return Ask(text, {}, kind, buttons);
}

MsgAnswer QtUi::Question(std::string_view text, std::string_view detail, MsgKind kind,
                         MsgButtons buttons) {
    return Ask(text, detail, kind, buttons);
}

QPoint QtUi::QuestionPosition(QSize boxSize) const {
    // The decorations the window manager gives the main window, the box gets too.
    const QRect frame = form_.frameGeometry();
    const QRect inner = form_.geometry();
    const QSize decorations = frame.size() - inner.size();
    const QScreen* screen = form_.screen() ? form_.screen() : QGuiApplication::primaryScreen();
    if (!screen) return frame.topLeft();
    const QRect area = screen->availableGeometry();
    const LogModel& log = form_.Info1->Model();
    const int rows = std::max(log.LineCount, 0) * std::max(log.CharHeight, 0);
    const int logBottom = form_.Info1->mapToGlobal(QPoint(0, rows)).y();
    const ScreenBox place = QuestionPlace({area.x(), area.y(), area.width(), area.height()},
                                          {frame.x(), frame.y(), frame.width(), frame.height()},
                                          logBottom, boxSize.width() + decorations.width(),
                                          boxSize.height() + decorations.height());
    return {place.left, place.top};
}

MsgAnswer QtUi::Ask(std::string_view text, std::string_view detail, MsgKind kind,
                    MsgButtons buttons) {
    // Placed clear of the log, so the lines a question asks about (the two
    // versions above "Continue ?") stay readable while it is open.
    PlacedMessageBox box(&form_, form_.isVisible() ? std::function<QPoint(QSize)>([this](QSize s) {
        return QuestionPosition(s);
    })
                                                   : nullptr);
    // The window's own caption: the log's mirror of its last line (a
    // percentage, a step) is no title for a question.
    box.setWindowTitle(QString::fromLatin1(TispFORM::kCaption));
    box.setText(DeviceText(text));
    if (!detail.empty()) {
        box.setInformativeText(DeviceText(detail));
        // One line, as wide as it needs (the box still wraps a line wider
        // than the screen allows).
        if (auto* info = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            info->setWordWrap(false);
    }
    switch (kind) {
        case MsgKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgKind::Confirmation:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgKind::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MsgButtons::YesNoYesToAll:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return MsgAnswer::Ok;
        case QMessageBox::Yes:
            return MsgAnswer::Yes;
        case QMessageBox::No:
            return MsgAnswer::No;
        case QMessageBox::YesToAll:
            return MsgAnswer::YesToAll;
        default:
            return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
    }
}

std::optional<std::string> QtUi::InputText(std::string_view caption, std::string_view prompt,
                                           std::string_view initial) {
    bool ok = false;
    const QString v = QInputDialog::getText(&form_, DeviceText(caption), DeviceText(prompt),
                                            QLineEdit::Normal, DeviceText(initial), &ok);
    if (!ok) return std::nullopt;
    const QByteArray bytes = v.toLatin1();
    // Latin-1 has one byte per character, so the cut never splits one: an answer of 300 characters
    // keeps its first 255.
    return std::string(bytes.constData(),
                       static_cast<std::size_t>(std::min<qsizetype>(bytes.size(), 255)));
}

std::optional<int> QtUi::Choose(std::string_view caption, std::string_view question,
                                const std::vector<ChoiceLine>& lines) {
    // When set, chooser answers in place of the dialog.
    if (chooser) return chooser(caption, question, lines);
    QStringList items;
    for (const auto& l : lines) items << DeviceText(l.text);
    // Sorting separates the shown position from the index in lines, so the pick is traced back by
    // its text. With 7 "beta" and 3 "alpha", alpha is shown first and picking it returns 3.
    items.sort();
    bool ok = false;
    const QString pick = QInputDialog::getItem(&form_, DeviceText(caption), DeviceText(question),
                                               items, 0, false, &ok);
    if (!ok) return std::nullopt;
    for (const auto& l : lines)
        if (DeviceText(l.text) == pick) return l.number;
    return std::nullopt;
}

std::optional<std::string> QtUi::ChoosePort(const PortOptions& shown) {
    if (!portDialog || !ports) return std::nullopt;
    portDialog->SetStandardCaptions();
    portDialog->ShowOptions(shown);
    const bool ok = portDialog->exec() == QDialog::Accepted;
    // Accepting with no port selected is handled like a cancel, including the reset of the dialog
    // and of CBman.
    if (ok && !ports->Selected().empty()) return ports->Selected();
    portDialog->CancelChoice();
    form_.CBman->setChecked(false);
    return std::nullopt;
}

PortOptions QtUi::PortMarks() {
    return portDialog ? portDialog->Options() : PortOptions{};
}

std::optional<int> QtUi::ChooseCardAddress(int preselect) {
    if (!addressDialog) return std::nullopt;
    return addressDialog->Choose(preselect);
}

std::optional<std::vector<bool>> QtUi::ChooseExpanders(
    const std::vector<ExpanderChoiceLine>& lines) {
    if (expanderPreset) {
        std::vector<std::uint16_t> missing;
        auto marks = ChoiceFromPreset(lines, *expanderPreset, missing);
        PrintMissingExpanders(missing);
        return marks;
    }
    if (!expanderDialog) return std::nullopt;
    std::vector<std::string> carried;
    if (carriedPrograms) {
        const std::set<std::string> programs = carriedPrograms();
        for (const ExpanderChoiceLine& l : lines)
            carried.push_back(l.enabled ? CarriedVersion(l.text, programs) : std::string());
    }
    expanderDialog->Fill(lines, carried);
    if (expanderDialog->exec() != QDialog::Accepted) return std::nullopt;
    std::vector<bool> marks;
    for (const ExpanderLine& l : expanderDialog->Lines()) marks.push_back(l.checked);
    return marks;
}

void QtUi::RaiseMainWindow() {
    // A hidden form stays hidden and is not brought forward.
    if (!form_.isVisible()) return;
    form_.raise();
    form_.activateWindow();
}

void QtUi::SetVersionText(std::string_view text) {
    form_.Lver->setText(DeviceText(text));
}

void QtUi::SetStatusPanel1(std::string_view text) {
    form_.StatusPanel1->setText(DeviceText(text));
}

void QtUi::ProcessMessages() {
    QCoreApplication::processEvents();
}

// The list's top is saved before ShowHidDevices first moves the list, so that each placement
// starts from the original position and not from the last one.
QtUi::QtUi(TispFORM& form) : form_(form), savedListTop_(form.LBhiddevs->y()) {
    // A double-click or Enter on a line binds its device.
    QObject::connect(form_.LBhiddevs, &QListWidget::itemActivated, form_.LBhiddevs,
                     [this](QListWidgetItem* item) { picked_ = form_.LBhiddevs->row(item); });
}

void QtUi::SetHidDevices(const std::vector<std::string>& names) {
    form_.LBhiddevs->clear();
    for (const std::string& n : names) form_.LBhiddevs->addItem(DeviceText(n));
}

void QtUi::ShowHidDevices(bool show) {
    QListWidget* list = form_.LBhiddevs;
    if (!show) {
        list->hide();
        list->setEnabled(false);
        return;
    }
    // The height depends on the number of lines, so SetHidDevices must have run before the list is
    // shown.
    const HidListPlace p = HidListPlacement(list->count(), savedListTop_, form_.Info1->y());
    list->setGeometry(list->x(), p.top, list->width(), p.height);
    list->setCurrentRow(-1);
    list->clearSelection();
    // Drops a row picked during an earlier showing, which could now stand for another device.
    picked_.reset();
    list->show();
    list->setEnabled(true);
    // Comes after setEnabled because a disabled widget does not take the keyboard focus.
    list->setFocus();
}

std::optional<int> QtUi::PickedHidDevice() {
    // Taking the pick also clears it, so one activation is reported once and further calls give
    // nullopt until the next.
    return std::exchange(picked_, std::nullopt);
}

}  // namespace isp
