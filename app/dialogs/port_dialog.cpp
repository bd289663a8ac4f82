/*
 * Keeps a list of serial ports, the buttons that show it and the OK button in step. The port list
 * belongs to the caller and holds which port is checked; the view is rebuilt or synchronised after
 * the list changes, and ZKRSClick then decides whether OK is usable. FormShow is the common path
 * for a showing, a scan and a typed port: it rebuilds the list and restores the earlier choice.
 * The option boxes are independent of the list and are read directly.
 */
#include "app/dialogs/port_dialog.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <string>

#include "app/dialogs/dialog_style.h"
#include "app/dialogs/port_list_view.h"
#include "link/tzkrs.h"

namespace isp {

namespace {
// Windows names its ports COMn; elsewhere a port is a device path.
#ifdef _WIN32
constexpr bool kWindowsPortNamesInDialog = true;
#else
constexpr bool kWindowsPortNamesInDialog = false;
#endif
}  // namespace

// `rs` is kept by reference and used again in the destructor, so it must outlive the dialog.
TISP_RS::TISP_RS(TZKRS& rs, QWidget* owner) : QDialog(owner, kFixedDialogFlags), rs_(rs) {
    setObjectName(QStringLiteral("ISP_RS"));
    setFont(DialogFont());
    FixClientSize(*this, 280, 172);

    ZKRS = new PortListView(rs_, this);
    Place(*ZKRS, 14, 8, 98, 124);
    auto box = [this](const char* name, int top) {
        auto* cb = new QCheckBox(this);
        cb->setObjectName(QLatin1String(name));
        Place(*cb, 128, top, 137, 17);
        return cb;
    };
    CBslow = box("CBslow", 8);
    CBrst = box("CBrst", 25);
    CBrs485 = box("CBrs485", 42);
    CBdirectRS = box("CBdirectRS", 59);
    CBdirectRS->hide();

    auto button = [this](const char* name, int left, int width) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        Place(*b, left, 139, width, 25);
        return b;
    };
    Bscan = button("Bscan", 14, 98);
    Bok = button("Bok", 124, 53);
    Bcancel = button("Bcancel", 184, 88);
    Bok->setDefault(true);
    Bscan->setAutoDefault(false);
    Bcancel->setAutoDefault(false);
    connect(Bscan, &QPushButton::clicked, this, &TISP_RS::FormShow);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);

    Lpath = new QLabel(this);
    Lpath->setObjectName(QStringLiteral("Lpath"));
    Place(*Lpath, 128, 86, 137, 17);
    EDpath = new QLineEdit(this);
    EDpath->setObjectName(QStringLiteral("EDpath"));
    EDpath->setMaxLength(255);
    Place(*EDpath, 128, 104, 137, 21);
    Lpath->setBuddy(EDpath);
    Lpath->hide();
    EDpath->hide();
    EDpath->installEventFilter(this);

    SetStandardCaptions();
    // The callback captures this dialog, which is why the destructor has to remove it.
    rs_.SetClickCallback([this] { ZKRSClick(); });
    FormCreate();
}

TISP_RS::~TISP_RS() {
    rs_.SetClickCallback(nullptr);  // the list may outlive the dialog
}

void TISP_RS::SetStandardCaptions() {
    setWindowTitle(QStringLiteral("Choose port"));
    CBslow->setText(QStringLiteral("&Slow mode"));
    CBrst->setText(QStringLiteral("&Restart"));
    CBrs485->setText(QStringLiteral("Us&e RS-485"));
    CBdirectRS->setText(QStringLiteral("&Direct connection"));
    Bscan->setText(QStringLiteral("Sc&an"));
    Bok->setText(QStringLiteral("&Ok"));
    Bcancel->setText(QStringLiteral("&Cancel"));
    Lpath->setText(QStringLiteral("Other &port:"));
    EDpath->setPlaceholderText(kWindowsPortNamesInDialog ? QStringLiteral("COM17")
                                                         : QStringLiteral("/dev/ttyUSB0"));
}

void TISP_RS::SetTypedPortSink(std::function<bool(const std::string&)> sink) {
    typedSink_ = std::move(sink);
    // An empty sink hides the field and its label again, so typing can also be withdrawn later.
    Lpath->setVisible(static_cast<bool>(typedSink_));
    EDpath->setVisible(static_cast<bool>(typedSink_));
}

void TISP_RS::TakeTypedPort() {
    const std::string name = EDpath->text().trimmed().toLocal8Bit().toStdString();
    if (name.empty() || !typedSink_) return;
    // On refusal the text stays, selected for retyping, and the port list is untouched.
    if (!typedSink_(name)) {
        EDpath->setToolTip(QStringLiteral("no such port"));
        EDpath->selectAll();
        Lpath->setText(QStringLiteral("No such &port:"));
        return;
    }
    Lpath->setText(QStringLiteral("Other &port:"));
    EDpath->setToolTip(QString());
    EDpath->clear();
    // Listed now: chosen, as if its button had been clicked after a rescan.
    FormShow();
    // Entries count from 1, as entry 0 is not a port. The rescan may have moved the ports, so the
    // typed one is found by name; if it is not there, the choice FormShow restored stands.
    for (int i = 1; i <= rs_.Count(); ++i)
        if (rs_.Name(i) == name) {
            rs_.Click(i);
            ZKRS->Sync();
            ZKRS->FocusChecked();
        }
    ZKRSClick();
}

bool TISP_RS::eventFilter(QObject* watched, QEvent* event) {
    // Enter in the field takes the typed port; it does not close the dialog.
    if (watched == EDpath && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        // Returning true keeps the key from reaching the default button. With an empty field Enter
        // passes on as usual; with only blanks it is consumed, but TakeTypedPort finds no name and
        // does nothing.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !EDpath->text().isEmpty()) {
            TakeTypedPort();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TISP_RS::ShowOptions(const PortOptions& shown) {
    const auto apply = [](QCheckBox& box, bool visible, bool uncheckWhenHidden) {
        box.setVisible(visible);
        // Options reads the marks whether or not a box is visible, so a mark left on a hidden box
        // would still be reported.
        if (!visible && uncheckWhenHidden) box.setChecked(false);
    };
    apply(*CBslow, shown.slow, true);
    apply(*CBrst, shown.restart, false);
    apply(*CBrs485, shown.rs485, true);
    apply(*CBdirectRS, shown.direct, true);
}

PortOptions TISP_RS::Options() const {
    return {CBslow->isChecked(), CBrst->isChecked(), CBrs485->isChecked(), CBdirectRS->isChecked()};
}

void TISP_RS::CancelChoice() {
    CBslow->setChecked(false);
    CBrst->setChecked(false);
    rs_.Reset();
    // The list is reset first, then the view follows it, and the call after that disables OK as no
    // port is checked.
    ZKRS->Sync();
    ZKRSClick();
}

// Switching on enables OK as well, whatever is checked; FormShow therefore ends with ZKRSClick.
void TISP_RS::SetControlsEnabled(bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(ZKRS), static_cast<QWidget*>(CBslow), static_cast<QWidget*>(CBrst),
          static_cast<QWidget*>(CBrs485), static_cast<QWidget*>(CBdirectRS),
          static_cast<QWidget*>(Bscan), static_cast<QWidget*>(Bok), static_cast<QWidget*>(Bcancel),
          static_cast<QWidget*>(EDpath)})
        w->setEnabled(on);
}

void TISP_RS::FormCreate() {
    ZKRS->hide();
    SetControlsEnabled(false);
    rs_.ZKinit(true);
    // Passing true leaves out the probing, which waits for the FormShow of the first showing.
    rs_.CheckAvail(true);
    ZKRS->Rebuild();
    ZKRS->show();
    SetControlsEnabled(true);
}

void TISP_RS::FormShow() {
    // Without a source the answer is false and the ports are probed.
    const bool doNotScan = doNotScan_ && doNotScan_();
    Bscan->setVisible(!doNotScan);
    ZKRS->hide();
    SetControlsEnabled(false);

    // Remembered by name: a port's caption can change with the list (its
    // accelerator digit moves when another port comes or goes).
    std::string remembered;
    for (int i = 1; i <= rs_.Count(); ++i)
        if (rs_.Buttons()[static_cast<std::size_t>(i)].checked) remembered = rs_.Name(i);

    rs_.ZKinit(true);
    ZKRS->Rebuild();  // the old buttons must not outlive their list entries
    ZKRS->hide();
    rs_.CheckAvail(doNotScan);

    ZKRS->show();
    SetControlsEnabled(true);

    // The previous choice survives a rescan when that port is still listed.
    int keep = 0;
    // With "COM3" remembered from entry 2 and "COM1" gone after the rescan, "COM3" is now entry 1
    // and `keep` becomes 1. It stays 0 when nothing was checked or the port is gone.
    for (int i = 1; i <= rs_.Count() && !remembered.empty(); ++i)
        if (rs_.Name(i) == remembered) keep = i;
    if (keep > 0) {
        auto& buttons = rs_.Buttons();
        // Runs over entry 0 too, so exactly one entry is left checked.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            buttons[i].checked = (static_cast<int>(i) == keep);
        rs_.PortClick();
    }
    ZKRS->Sync();
    ZKRS->FocusChecked();
    // Needed even when the choice is unchanged, since SetControlsEnabled(true) has just enabled
    // OK.
    ZKRSClick();
}

void TISP_RS::ZKRSClick() {
    bool usable = false;
    const auto& buttons = rs_.Buttons();
    // Starts at 1 to leave out entry 0. A port that is checked but disabled does not count.
    for (std::size_t i = 1; i < buttons.size(); ++i)
        usable = usable || (buttons[i].enabled && buttons[i].checked);
    Bok->setEnabled(usable);
}

void TISP_RS::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored;
    // rescanning then would rebuild the list in the middle of a choice.
    if (!event->spontaneous()) FormShow();
}

}  // namespace isp
