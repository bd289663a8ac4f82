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

class TispFORM final : public QWidget {
    Q_OBJECT
  public:
    // What the window calls but does not own.
    struct Hooks {
        std::function<void()> programCommand;  // IprogramClick's sessions
        std::function<void()> keepAlive;       // every 500 ms tick
        std::function<bool()> isHidDevice;     // the loaded program's device is USB HID
        std::function<std::vector<std::string>()> loadedNames;  // programs carried, for Info
        std::function<void(const std::string&)> showInfo;       // the Info window
        std::function<void()> releaseHidDevice;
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
    struct KeyInFlight {
        const QEvent* event = nullptr;
        int key = 0, modifiers = 0;
        friend bool operator==(const KeyInFlight&, const KeyInFlight&) = default;
    } keyInFlight_;
};

}  // namespace isp
