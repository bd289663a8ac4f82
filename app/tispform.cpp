#include "app/tispform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>

#include "app/dialogs/info_dialog.h"
#include "app/window_rules.h"
#include "common/device_sets.h"
#include "common/version.h"
#include "link/tzkrs.h"
#include "session/driver.h"

namespace isp {

namespace {
// The fixed notice of the status bar's first panel: the tool, its version
// and the month of its release.
QString Notice() {
    return QStringLiteral(" Firmware update tool %1 - release %2")
        .arg(QString::fromLatin1(kToolVersion.data(), static_cast<qsizetype>(kToolVersion.size())),
             QString::fromLatin1(kToolReleaseMonth.data(),
                                 static_cast<qsizetype>(kToolReleaseMonth.size())));
}

QFont SansSerif(int points) {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(points);
    return f;
}
// Sized in pixels, unlike the point-sized font above, so the text keeps its proportion to the
// fixed pixel geometry of the controls.
QFont Courier(int pixels, bool bold) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}
}  // namespace

TispFORM::TispFORM(TZKRS* portList, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      portList_(portList) {
    setFixedSize(kClientWidth, kClientHeight);
    setFont(SansSerif(8));

    Info1 = new TZKStatus(this);
    Info1->setGeometry(8, 48, 672, 208);

    Lver = new QLabel(this);
    Lver->setGeometry(168, 7, 512, 33);
    Lver->setAlignment(Qt::AlignCenter);
    Lver->setAutoFillBackground(true);
    Lver->setFont(Courier(15, true));

    Iprogram = new TZKImage(this);
    Iprogram->move(48, 8);
    Istop = new TZKImage(this);
    Istop->move(88, 8);
    Iinfo = new TZKImage(this);
    Iinfo->move(128, 8);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setGeometry(0, kClientHeight - 24, kClientWidth, 24);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setFixedWidth(456);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->setEnabled(false);  // display only

    CBman = new QCheckBox(this);
    CBman->setGeometry(8, 256, 233, 17);
    CBdonotscan = new QCheckBox(this);
    CBdonotscan->setGeometry(8, 273, 233, 17);

    LBhiddevs = new QListWidget(this);
    LBhiddevs->setGeometry(88, 257, 593, 32);
    LBhiddevs->setFont(Courier(11, false));

    ispTimer = new QTimer(this);
    ispTimer->setInterval(500);
    connect(ispTimer, &QTimer::timeout, this, [this] {
        if (ctx_) TimerTick(*ctx_);
    });
    connect(Iprogram, &TZKImage::clicked, this, &TispFORM::IprogramClick);
    connect(Istop, &TZKImage::clicked, this, &TispFORM::IstopClick);
    connect(Iinfo, &TZKImage::clicked, this, &TispFORM::IinfoClick);

    // FormCreate.
    LBhiddevs->setEnabled(false);
    LBhiddevs->hide();
    setWindowTitle(QString::fromLatin1(kCaption));
    QApplication::setApplicationDisplayName(QString());
    CBman->setText(QStringLiteral("&Manual program select"));
    CBdonotscan->setText(QStringLiteral("Do &not scan COM ports"));
    Iprogram->setToolTip(QStringLiteral("Program (Ctrl+P)"));
    Istop->setToolTip(QStringLiteral("Stop (ESC)"));
    Iinfo->setToolTip(QStringLiteral("Info (Ctrl+I)"));
    CBman->hide();
    CBdonotscan->hide();
    Iinfo->hide();
    Iprogram->ZKdisable("II_prog");
    Istop->ZKdisable("II_stop");
    Iinfo->ZKdisable("II_info");
    StatusPanel0->setText(Notice());
    StatusPanel1->setText(QStringLiteral(" "));
    Info1->SetTitleSink([this](const QString& t) { setWindowTitle(t); });
    PlaceOnScreen();

    // Keyboard preview: the window sees every key first, in any child.
    qApp->installEventFilter(this);
    ispTimer->start();
}

void TispFORM::PlaceOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the position is left to the window system.
    if (!screen) return;
    const QRect s = screen->geometry();
    // Before the window is shown its frame may not be known yet; taking the larger of the two
    // sizes keeps the placement from using less than the client area.
    const QSize frame = frameGeometry().size().expandedTo(size());
    move(MainWindowLeft(s.width(), frame.width()), MainWindowTop(s.height(), frame.height()));
}

void TispFORM::AllDisable(bool autoMode) {
    if (CBdonotscan->isVisible()) CBdonotscan->setFocus();
    Iprogram->ZKdisable("II_prog");
    // A manual session leaves Stop enabled, which also lets Esc through and makes closeEvent
    // refuse. An automatic run disables Stop and, further down, the whole window.
    if (autoMode)
        Istop->ZKdisable("II_stop");
    else
        Istop->ZKenable("IA_stop");
    Iinfo->ZKdisable("II_info");
    CBman->hide();
    CBdonotscan->hide();
    if (autoMode) setEnabled(false);
    // Lets the busy look appear before the session takes over this thread. Input already waiting
    // is handled here too.
    QCoreApplication::processEvents();
    // Cleared after the events above, so that a stop request raised while they were handled does
    // not end the session about to start.
    if (ctx_) {
        ctx_->session.StopRequested = false;
        ctx_->session.UserAborted = false;
    }
}

void TispFORM::AllEnable(bool restore) {
    Iprogram->ZKenable("IA_prog");
    Istop->ZKdisable("II_stop");
    Iinfo->ZKenable("IA_info");
    // Without a context the device counts as not HID, so the COM port box is shown. For a HID
    // device it stays hidden, as AllDisable or the constructor left it.
    const bool hid = ctx_ && IsHidDevice(ctx_->session.DeviceCode);
    CBman->setVisible(ctx_ && ctx_->session.OfferProgramChoice);
    if (!hid) CBdonotscan->show();
    // Undoes the disabling of an automatic run; after a manual one it changes nothing.
    setEnabled(true);
    if (restore) {
        // Brings the window back to the front after an automatic run.
        showMinimized();
        showNormal();
        activateWindow();
    }
    QCoreApplication::processEvents();
    if (!ctx_) return;
    // Unless the port is to stay chosen, the selection is dropped so that the next command starts
    // without one. The panel text is left alone for a HID device.
    if (!PortStaysChosen(*ctx_)) {
        if (portList_) portList_->Reset();
        if (!hid) StatusPanel1->setText(QStringLiteral(" "));
    }
    ctx_->session.StopRequested = false;
    ctx_->session.UserAborted = false;
}

void TispFORM::IprogramClick() {
    // A hook replaces the whole command, including the check for quitting below.
    if (hooks_.programCommand) {
        hooks_.programCommand();
        return;
    }
    if (!ctx_) return;
    isp::IprogramClick(*ctx_);
    // An automatic run that is over ends the program.
    if (ctx_->session.QuitRequested) QCoreApplication::quit();
}

void TispFORM::IstopClick() {
    if (ctx_) isp::IstopClick(*ctx_);
}

void TispFORM::IinfoClick() {
    std::vector<std::string> names;
    // Without a context the list stays empty and the text is made from no names.
    if (ctx_) names.assign(ctx_->loader.LoadedNames.begin(), ctx_->loader.LoadedNames.end());
    const std::string text = InfoText(names);
    if (hooks_.showInfo) {
        hooks_.showInfo(text);
        return;
    }
    // Made once, on first use, then reused with new text; as a child of this window it is deleted
    // with it.
    if (!info_) info_ = new TISP_INFO(this);
    info_->SetText(text);
    info_->exec();
}

// Keys bypass the pictures, so each case checks the enabled state itself: Esc does nothing while
// idle, and Ctrl+P cannot start a second session while one runs.
void TispFORM::FormKeyPress(int charCode) {
    switch (charCode) {
        case 16:
            if (Iprogram->isEnabled()) IprogramClick();
            break;
        case 27:
            if (Istop->isEnabled()) IstopClick();
            break;
        case 9:
            if (Iinfo->isEnabled()) IinfoClick();
            break;
        default:
            break;
    }
}

// Installed on the application, so it sees events for all its objects, not just this window's.
// With a check box focused, Ctrl+P arrives first for the box and again for its parent as the same
// event; the second is skipped because it equals keyInFlight_. Key and modifiers are compared too,
// since a later event can reuse the same address.
bool TispFORM::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyRelease) keyInFlight_ = {};
    if (e->type() != QEvent::KeyPress) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    const auto* k = static_cast<QKeyEvent*>(e);
    // A key travels from the focused control up through its parents as one
    // event: handle it once, at its first stop inside this window.
    const KeyInFlight now{e, k->key(), static_cast<int>(k->modifiers().toInt())};
    // isAncestorOf is true only within one window, so keys typed in a dialog, even a child of this
    // one, do not trigger commands here.
    if (!w || now == keyInFlight_ || !(w == this || isAncestorOf(w))) return false;
    // Must be recorded before the command runs, because the command can process events itself and
    // come back into this filter.
    keyInFlight_ = now;
    // The character codes the keys produce: Ctrl+P 16, Ctrl+I 9, Esc 27.
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    if (ctrl && k->key() == Qt::Key_P)
        FormKeyPress(16);
    else if (ctrl && k->key() == Qt::Key_I)
        FormKeyPress(9);
    else if (k->key() == Qt::Key_Escape)
        FormKeyPress(27);
    return false;  // the key also reaches the focused control
}

void TispFORM::closeEvent(QCloseEvent* e) {
    if (Istop->isEnabled()) {
        e->ignore();  // a manual session is running: Stop it first
        return;
    }
    // Reached only when the close goes ahead, so a refused close leaves the HID device held.
    if (ctx_ && ctx_->hid) ctx_->hid->Release();
    e->accept();
}

}  // namespace isp
