// isp_screenshots: renders the main window and each dialog with sample content to a PNG, for a
// look at the layout (scripts/screenshot.sh runs it under Xvfb).
// Usage: isp_screenshots <folder> [name...]; with no names, every shot.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <QRadioButton>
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

namespace {

using namespace isp;

// Everything a shot needs lives here for the length of the program.
struct Scene {
    // Declared in the order of use: the pump takes the clock, and the port object takes line,
    // clock and pump, so each must exist before the next is built. Members are destroyed in
    // reverse, which keeps the earlier ones alive until their users are gone.
    MemorySerial line;
    FakeClock clock;
    FakePump pump{clock};
    TZKRS rs{line, clock, pump};
    // The main window's Ui and records, which outlive the window.
    std::unique_ptr<QtUi> ui;
    std::unique_ptr<IspContext> ctx;
};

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

// Prepares the fake serial line, then builds the dialog over it and presses one port button. The
// port named in refused goes into the line's list of refused ports, chosen is the one to press,
// and direct shows or hides the two check boxes that only the Linux shot displays.
std::unique_ptr<QWidget> PortDialog(Scene& s, std::vector<std::string> ports, std::string refused,
                                    std::string chosen, bool direct) {
    // The line is filled before the dialog is built and FormShow runs, so the dialog never sees an
    // empty port list.
    s.line.ports = std::move(ports);
    s.line.refused = {std::move(refused)};
    auto d = std::make_unique<TISP_RS>(s.rs, nullptr);
    d->CBrs485->setVisible(direct);
    d->CBdirectRS->setVisible(direct);
    d->CBslow->setChecked(true);
    d->FormShow();
    // Ports and buttons share an index that starts at 1. The port is found by its name, so the
    // shot does not depend on the order in which they are listed. The call to click() emits the
    // signals of a real press, which setting the checked state alone would not do in full. If no
    // name matches, nothing is pressed.
    for (int i = 1; i <= s.rs.Count(); ++i)
        if (s.rs.Name(i) == chosen) d->ZKRS->Button(i)->click();
    return d;
}

// Only names and functions are put together here. A widget is built when main calls make, so shots
// that were not asked for cost nothing. The order of this list is the order of the output.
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
             // The number beside each text differs from its place in the list (2, 1, 3), so the
             // sample does not rely on the two being equal.
             d->Fill("Choose program",
                     "File contains several programs. Please choose program to use.",
                     {{"Zone expander v2.01 2021-03-15", 2},
                      {"Control panel v1.18 2022-11-02", 1},
                      {"Keypad v3.04 2020-06-30", 3}});
             // Index 0 is the first entry of the combo box, so the picture shows a definite
             // choice.
             d->CBhardware->setCurrentIndex(0);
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
             // The number after each text repeats the hexadecimal address in it, so 0x000A goes
             // with 10 and 0x000C with 12. Between them the rows show three combinations of the
             // two flags: both set, only the first set, and neither set.
             d->Fill({
                 {"0x0001 (Zone expander  ):  v2.01 2021-03-15", 1, true, true},
                 {"0x0002 (Output expander):  v1.10 2019-08-01", 2, true, false},
                 {"0x0005 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", 5, false,
                  false},
                 {"0x0007 (Zone expander  ):  ???", 7, true, true},
                 {"0x000A (UNKNOWN TYPE 77)", 10, false, false},
                 {"0x000C (Proximity card ):  v1.02 2018-01-22", 12, true, true},
             });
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
    };
}

}  // namespace

// Returns 2 for a missing folder argument, 1 if the folder or any picture could not be written,
// and 0 otherwise.
int main(int argc, char** argv) {
    // Must exist before any widget is made. It also takes Qt's own options out of the arguments,
    // so the folder is still at index 1 when such an option is given.
    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        err << "usage: isp_screenshots <folder> [name...]\n";
        return 2;
    }
    const QDir folder(args.at(1));
    // Creates missing parent folders too, and succeeds if the folder is already there.
    if (!QDir().mkpath(folder.path())) {
        err << "cannot create " << folder.path() << "\n";
        return 1;
    }
    // Empty when only the folder was given, which the loop below takes as a request for every
    // shot.
    const QStringList wanted = args.mid(2);
    int failures = 0;
    for (const Shot& shot : Shots()) {
        if (!wanted.isEmpty() && !wanted.contains(shot.name)) continue;
        // Each shot gets its own scene, so ports or log records from one cannot show up in the
        // next. It is declared before the widget and so destroyed after it, as the widget still
        // refers to it.
        Scene scene;
        std::unique_ptr<QWidget> w = shot.make(scene);
        w->show();
        // Lets the pending layout and paint events run before the widget is grabbed.
        QApplication::processEvents();
        const QString file = folder.filePath(shot.name + QStringLiteral(".png"));
        // The file format follows from the .png suffix. A failed write is counted and the
        // remaining shots are still made.
        if (!w->grab().save(file)) {
            err << "cannot write " << file << "\n";
            ++failures;
        } else {
            QTextStream(stdout) << file << "\n";
        }
        w->hide();
    }
    return failures == 0 ? 0 : 1;
}
