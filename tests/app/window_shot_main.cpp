// Renders the main window with a sample session in its log to a PNG, so the
// look can be reviewed: isp_window_shot OUT.png
#include <QApplication>
#include <cstdio>

#include "app/qt_ui.h"
#include "app/tispform.h"
#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"

// Returns 2 without an output name, 1 if the picture cannot be saved, and 0 on success.
// QApplication removes its own options from argc and argv, so the count is checked only after it
// is built.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: isp_window_shot OUT.png\n");
        return 2;
    }
    // Each object is handed to later ones by reference or pointer, so this order of declaration
    // also ensures that users are destroyed before what they use.
    isp::FakeClock clock;
    isp::FakePump pump(clock);
    isp::MemorySerial serial;
    isp::TZKRS ports(serial, clock, pump);
    isp::TispFORM form(&ports);
    isp::QtUi ui(form);
    isp::IspContext ctx(clock, pump, ui);
    form.SetContext(&ctx);
    form.Info1->ZKinit();
    form.Info1->SetFontPointSize(10);
    form.Info1->ZKclear();
    form.show();
    ui.SetVersionText("Keypad LCD v2.04 2026-11-20");
    ctx.session.OfferProgramChoice = true;
    ctx.ExitCode = 6;
    form.AllEnable(false);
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
    ui.ZKadd("Programming");
    // The three progress lines show a full run (100), a partial one (37) and, at the bottom, one
    // still under way (62).
    ui.ZKprogress(100, 100, 1);
    ui.ZKadd("Verifying");
    ui.ZKprogress(37, 100, 1);
    ui.ZKadd("Serial number");
    ui.ZKstatus("0012345678", 4, 12);
    ui.ZKadd("program successfully updated");
    ui.ZKstatus("", 4, 10);
    ui.ZKadd("Programming");
    ui.ZKprogress(62, 100, 1);
    // Handles the events still queued by the session, so the grab shows its final state.
    app.processEvents();
    const bool ok = form.grab().save(QString::fromLocal8Bit(argv[1]));
    return ok ? 0 : 1;
}
