// TispFORM: the program's one main window — the log, the version label, the
// Program/Stop/Info pictures, the two option boxes, the USB device list and
// the status bar — and its idle and busy states, keys, and close rule.
// Threading: user-interface thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/zk_image.h"
#include "app/zk_status.h"
#include "session/isp_context.h"

namespace isp {

class TZKRS;
class TISP_INFO;

class TispFORM final : public QWidget {
    Q_OBJECT
  public:
    // Stand-ins for the two commands that leave the window (tests put theirs
    // in). Unset, the Program command runs the session's `IprogramClick` on
    // the context and Info shows the window's own Info window (made on first
    // use); everything else the window reads from the context itself (the
    // programs carried, whether the loaded program's device is USB HID, the
    // keep-alive, the HID release).
    struct Hooks {
        std::function<void()> programCommand;
        std::function<void(const std::string&)> showInfo;
    };

    explicit TispFORM(TZKRS* portList, QWidget* parent = nullptr);
    // The session records the window's commands and states act on; set once
    // the context exists (it is made with the window's Ui).
    void SetContext(IspContext* ctx) { ctx_ = ctx; }
    void SetHooks(Hooks h) { hooks_ = std::move(h); }

    void AllDisable(bool autoMode);
    void AllEnable(bool restore);

    void IprogramClick();
    void IstopClick();
    void IinfoClick();

    TZKStatus* Info1;
    QLabel* Lver;
    TZKImage* Iprogram;
    TZKImage* Istop;
    TZKImage* Iinfo;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QCheckBox* CBman;
    QCheckBox* CBdonotscan;
    QListWidget* LBhiddevs;
    QTimer* ispTimer;

    // The window's caption; the log's title mirror begins with it.
    static constexpr const char* kCaption = "ISP";
    static constexpr int kClientWidth = 688;
    static constexpr int kClientHeight = 318;

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    // Handles the window's keys; never consumes them.
    void FormKeyPress(int charCode);
    void PlaceOnScreen();

    IspContext* ctx_ = nullptr;
    TZKRS* portList_;
    Hooks hooks_;
    TISP_INFO* info_ = nullptr;
    struct KeyInFlight {
        const QEvent* event = nullptr;
        int key = 0, modifiers = 0;
        friend bool operator==(const KeyInFlight&, const KeyInFlight&) = default;
    } keyInFlight_;
};

}  // namespace isp
