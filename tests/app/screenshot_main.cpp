// isp_screenshots: renders the main window and each dialog with sample content to a PNG, for a
// look at the layout (scripts/screenshot.sh runs it under Xvfb).
// Usage: isp_screenshots <folder> [name...]; with no names, every shot.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/address_dialog.h"
#include "app/dialogs/choice_dialog.h"
#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/info_dialog.h"
#include "app/dialogs/port_dialog.h"
#include "app/dialogs/port_list_view.h"
#include "app/qt_ui.h"
#include "app/tispform.h"
#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"
#include "tests/app/window_session.h"

namespace {

using namespace isp;

// Everything a shot needs lives here for the length of the program.
struct Scene {
    MemorySerial line;
    FakeClock clock;
    FakePump pump{clock};
    TZKRS rs{line, clock, pump};
    // The main window's Ui and records, which outlive the window.
    std::unique_ptr<QtUi> ui;
    std::unique_ptr<IspContext> ctx;
    // A whole session in the main window (fake time), for the shots of its
    // questions and its end.
    std::unique_ptr<test::WindowSession> session;
    // A picture taken while a modal box was open, saved instead of the widget.
    QPixmap taken;
};

// Under a window manager the screen shows the frames and where each window
// went; without one, the widget itself is all there is.
bool ScreenHasFrames() {
    return !qEnvironmentVariableIsEmpty("ISP_SHOTS_WITH_WM");
}

// The part of the screen that holds these windows, frames included.
QPixmap GrabScreenAround(const std::vector<const QWidget*>& windows) {
    QRect area;
    for (const QWidget* w : windows) area = area.united(w->frameGeometry());
    area.adjust(-8, -8, 8, 8);
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.intersected(screen->geometry());
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// The keypad update in the main window: the question before it, with the
// version lines above it in view.
std::unique_ptr<QWidget> QuestionShot(Scene& s) {
    s.session = std::make_unique<test::WindowSession>("2.04", "1.10");
    test::WindowSession& w = *s.session;
    w.answer = [&s, &w](QMessageBox& box) {
        // Let the window manager map and draw the box.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 600) QApplication::processEvents(QEventLoop::AllEvents, 50);
        s.taken = ScreenHasFrames() ? GrabScreenAround({&w.form, &box}) : QPixmap();
        if (s.taken.isNull()) {
            // No frames to show: the window with the box drawn where it sits.
            s.taken = w.form.grab();
            QPixmap boxPicture = box.grab();
            QPixmap both(std::max(s.taken.width(), box.x() - w.form.x() + boxPicture.width()),
                         std::max(s.taken.height(), box.y() - w.form.y() + boxPicture.height()));
            both.fill(Qt::darkGray);
            QPainter p(&both);
            p.drawPixmap(0, 0, s.taken);
            p.drawPixmap(box.x() - w.form.x(), box.y() - w.form.y(), boxPicture);
            p.end();
            s.taken = both;
        }
        box.button(QMessageBox::No)->click();
    };
    w.Program();
    return nullptr;
}

// The same update with the cable pulled at 26 %: the end as the window shows it.
std::unique_ptr<QWidget> LostPortShot(Scene& s) {
    s.session = std::make_unique<test::WindowSession>("2.04", "1.10");
    test::WindowSession& w = *s.session;
    w.pump.OnMessages([&w] {
        const LogModel& log = w.form.Info1->Model();
        if (!w.line.lost && log.BottomText().starts_with("Programming") && log.LastPercent >= 26)
            w.line.lost = true;
    });
    w.Program();
    return nullptr;
}

// The main window after a sample session, with every kind of log line.
std::unique_ptr<QWidget> MainWindow(Scene& s) {
    // The window comes first because QtUi is built from it, and the context comes after that
    // because it takes the Ui. The context therefore reaches the form through SetContext and not
    // through its constructor, and this has to happen before the form is used.
    auto form = std::make_unique<TispFORM>(&s.rs);
    s.ui = std::make_unique<QtUi>(*form);
    s.ctx = std::make_unique<IspContext>(s.clock, s.pump, *s.ui);
    form->SetContext(s.ctx.get());
    form->Info1->ZKinit();
    // Set before the first line is added, so that the whole sample session is logged at one font
    // size.
    form->Info1->SetFontPointSize(10);
    form->Info1->ZKclear();
    QtUi& ui = *s.ui;
    ui.SetVersionText("Keypad LCD v2.04 2026-11-20");
    s.ctx->session.OfferProgramChoice = true;
    s.ctx->ExitCode = 6;
    form->AllEnable(false);
    ui.SetStatusPanel1(" /dev/ttyUSB0");
    ui.ZKadd("Starting ISP mode");
    ui.ZKstatus("ok", 4, 0);
    ui.ZKadd("ISP module version");
    ui.ZKstatus("1.03", 4, 0);
    ui.ZKadd("Program version in hardware");
    ui.ZKstatus("v2.01 2025-06-02", 32, 0);
    ui.ZKadd("Program version in file");
    ui.ZKstatus("v2.04 2026-11-20", 32, 8);
    ui.ZKadd("Erasing");
    ui.ZKstatus("ok", 4, 0);
    ui.ZKadd("Blank checking");
    ui.ZKstatus("ERROR", 4, 9);
    ui.ZKadd("Serial number");
    ui.ZKstatus("0012345678", 4, 12);
    ui.ZKadd("program successfully updated");
    ui.ZKstatus("ok", 4, 10);
    ui.ZKadd("Programming");
    // No ZKstatus follows, so the picture catches the last line in mid-progress, at 62 of 100.
    ui.ZKprogress(62, 100, 1);
    // The pointer converts to one of the base class as it is returned. The form itself stays where
    // it is, so the references that the Ui and the context took remain valid.
    return form;
}

// The name does double duty: it is what the command line selects by, and the stem of the PNG file,
// as in isp_main.png.
struct Shot {
    QString name;
    // Builds and fills the widget to grab.
    std::function<std::unique_ptr<QWidget>(Scene&)> make;
};

std::unique_ptr<QWidget> PortDialog(Scene& s, std::vector<std::string> ports, std::string refused,
                                    std::string chosen, bool direct) {
    s.line.ports = std::move(ports);
    s.line.refused = {std::move(refused)};
    auto d = std::make_unique<TISP_RS>(s.rs, nullptr);
    d->SetTypedPortSink([](const std::string&) { return false; });
    d->CBrs485->setVisible(direct);
    d->CBdirectRS->setVisible(direct);
    d->CBslow->setChecked(true);
    d->FormShow();
    for (int i = 1; i <= s.rs.Count(); ++i)
        if (s.rs.Name(i) == chosen) d->ZKRS->Button(i)->click();
    return d;
}

std::vector<Shot> Shots() {
    return {
        {"isp_rs_windows",
         [](Scene& s) {
             return PortDialog(s, {"COM1", "COM3", "COM4", "COM10", "COM11", "COM12", "CNCA0"},
                               "COM4", "COM3", false);
         }},
        {"isp_rs_linux",
         [](Scene& s) {
             return PortDialog(s, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0"},
                               "/dev/ttyS1", "/dev/ttyUSB0", true);
         }},
        {"isp_ch",
         [](Scene&) {
             auto d = std::make_unique<TISP_CH>(nullptr);
             d->Fill("Choose program",
                     "File contains several programs. Please choose program to use.",
                     {{"Zone expander v2.01 2021-03-15", 2},
                      {"Control panel v1.18 2022-11-02", 1},
                      {"Keypad v3.04 2020-06-30", 3}});
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"isp_adr",
         [](Scene&) {
             auto d = std::make_unique<TISP_ADR>(nullptr);
             d->Fill(TISP_ADR::kAuto);
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"isp_exp",
         [](Scene&) {
             auto d = std::make_unique<TISP_EXP>(nullptr);
             d->Fill(
                 {
                     {"0x0001 (Zone expander  ):  v2.01 2021-03-15 ENGLISH zones 8 outputs 2", 1,
                      true, true},
                     {"0x0002 (Output expander):  v1.10 2019-08-01 ENGLISH outputs 8", 2, true,
                      false},
                     {"0x0005 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", 5, false,
                      false},
                     {"0x0007 (Zone expander  ):  ???", 7, true, true},
                     {"0x000A (UNKNOWN TYPE 77)", 10, false, false},
                     {"0x000C (Proximity card ):  v1.02 2018-01-22", 12, true, true},
                 },
                 {"v2.03 2022-01-10", "v1.10 2019-08-01", "", "v2.03 2022-01-10", "",
                  "v1.02 2018-01-22"});
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"isp_info",
         [](Scene&) {
             auto d = std::make_unique<TISP_INFO>(nullptr);
             d->SetText(
                 "\n  Output expander  v1.10 2019-08-01  \n  Proximity card   v1.02 2018-01-22  "
                 "\n  Zone expander    v2.01 2021-03-15  \n");
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"isp_main", MainWindow},
        {"isp_progress_start",
         [](Scene& s) {
             // The band at its start: the step's word still readable under it.
             auto form = MainWindow(s);
             s.ui->ZKadd("Programming");
             s.ui->ZKprogress(12, 100, 1);
             return form;
         }},
        {"isp_question", QuestionShot},
        {"isp_lost_port", LostPortShot},
    };
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        err << "usage: isp_screenshots <folder> [name...]\n";
        return 2;
    }
    const QDir folder(args.at(1));
    if (!QDir().mkpath(folder.path())) {
        err << "cannot create " << folder.path() << "\n";
        return 1;
    }
    const QStringList wanted = args.mid(2);
    int failures = 0;
    for (const Shot& shot : Shots()) {
        if (!wanted.isEmpty() && !wanted.contains(shot.name)) continue;
        Scene scene;
        std::unique_ptr<QWidget> made = shot.make(scene);
        QWidget* w = made ? made.get() : &scene.session->form;
        w->show();
        QApplication::processEvents();
        if (ScreenHasFrames()) {
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        QPixmap picture = scene.taken;
        if (picture.isNull()) picture = ScreenHasFrames() ? GrabScreenAround({w}) : w->grab();
        const QString file = folder.filePath(shot.name + QStringLiteral(".png"));
        if (!picture.save(file)) {
            err << "cannot write " << file << "\n";
            ++failures;
        } else {
            QTextStream(stdout) << file << "\n";
        }
        w->hide();
    }
    return failures == 0 ? 0 : 1;
}
