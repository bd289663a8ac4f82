// A whole session in the real main window, in fake time: the window, its Ui
// and port list as the program builds them (the port list over the same
// wrapper that offers typed device paths), an executable carrying a keypad
// firmware, and the virtual keypad on the in-process line. Message boxes are
// answered by `answer`, which sees each box while it is open.
// Threading: user-interface thread only.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/offered_ports.h"
#include "app/qt_ui.h"
#include "app/tispform.h"
#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"
#include "session/driver.h"
#include "session/isp_context.h"
#include "session/loader.h"
#include "sim/device.h"
#include "sim/in_process.h"
#include "tools/pack_lib.h"

namespace isp::test {

inline constexpr std::uint32_t kWindowKeypadLayout = 63'428;

// A keypad firmware image of `version` (format 4 tag, code 1).
inline std::vector<std::uint8_t> WindowKeypadImage(std::string version, std::uint64_t seed) {
    pack::ImageSpec recipe;
    recipe.layout = kWindowKeypadLayout;
    recipe.tag.format = 4;
    recipe.tag.deviceType = 1;
    recipe.tag.version = std::move(version);
    recipe.tag.date = "2026-11-20";
    recipe.seed = seed;
    auto r = pack::MakeImage(recipe);
    if (!r.error.empty()) throw std::runtime_error(r.error);
    return r.image;
}

inline sim::DeviceConfig WindowKeypad(std::string version) {
    sim::DeviceConfig c;
    c.deviceCode = 1;
    c.layout = kWindowKeypadLayout;
    c.flash = WindowKeypadImage(std::move(version), 3);
    return c;
}

struct WindowSession {
    // A message box as the user saw it.
    struct Box {
        QString title, text, detail;
        QRect frame;
    };

    WindowSession(const std::string& fileVersion, const std::string& deviceVersion)
        : device(WindowKeypad(deviceVersion)) {
        std::vector<std::uint8_t> base(4096, 0x5A);
        const auto payload = pack::AppendPayloads(base, {WindowKeypadImage(fileVersion, 7)});
        if (!payload.error.empty()) throw std::runtime_error(payload.error);
        if (!exe.open()) throw std::runtime_error("no temporary file");
        exe.write(reinterpret_cast<const char*>(payload.bytes.data()),
                  static_cast<qint64>(payload.bytes.size()));
        exe.flush();

        line.ports = {"COM1", "COM2"};
        clock.Advance(5000);
        ctx.ports = &rs;
        ctx.loaderInputs.executablePath = exe.fileName().toStdString();
        ctx.link.LastPaceTick = clock.TickMs();
        rs.ZKinit(true);
        form.SetContext(&ctx);
        form.Info1->ZKinit();
        form.Info1->SetFontPointSize(10);
        form.Info1->ZKclear();
        form.show();
        auto env = ctx.LoaderEnvironment();
        LoadAtStartUp(env);
        form.AllEnable(false);
        rs.SetSelected("COM1");  // chosen before: the session asks for no port

        watcher.setInterval(1);
        QObject::connect(&watcher, &QTimer::timeout, [this] { Watch(); });
        watcher.start();
    }

    // The Program command as the window runs it.
    void Program() { IprogramClick(ctx); }

    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        const LogModel& m = form.Info1->Model();
        for (int i = 1; i <= m.LineCount; ++i) out.emplace_back(m.LineAt(i).Text());
        return out;
    }

    QTemporaryFile exe;
    FakeClock clock;
    FakePump pump{clock};
    MemorySerial line;
    OfferedPortsBackend offered{line};
    TZKRS rs{offered, clock, pump};
    TispFORM form{&rs};
    QtUi ui{form};
    IspContext ctx{clock, pump, ui};
    sim::PhraseEntryDevice device;
    sim::InProcessLine wire{device, line, clock};

    // Every box shown, and what answers it (Yes or OK by default).
    std::vector<Box> boxes;
    std::function<void(QMessageBox&)> answer = [](QMessageBox& box) {
        for (auto b : {QMessageBox::Yes, QMessageBox::Ok})
            if (QAbstractButton* button = box.button(b)) {
                button->click();
                return;
            }
        box.reject();
    };

  private:
    void Watch() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == answered_) return;
        answered_ = box;
        boxes.push_back(
            {box->windowTitle(), box->text(), box->informativeText(), box->frameGeometry()});
        answer(*box);
    }
    QTimer watcher;
    const QMessageBox* answered_ = nullptr;
};

}  // namespace isp::test
