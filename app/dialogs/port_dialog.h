// The port dialog `ISP_RS`: the serial-port list and the link options
// ("&Slow mode", "&Restart", "Us&e RS-485", "&Direct connection"). The
// session prepares the captions and which boxes show, shows it modally and
// reads the chosen port from TZKRS and the boxes from here.
// Threading: user-interface thread only.
#pragma once

#include "common/ui_port.h"

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace isp {

class TZKRS;
class PortListView;

class TISP_RS final : public QDialog {
    Q_OBJECT

  public:
    // Runs FormCreate: the list is built without probing any port.
    TISP_RS(TZKRS& rs, QWidget* owner);
    ~TISP_RS() override;

    // Where the main window's "Do &not scan COM ports" state is read at each
    // showing (unset: ports are probed).
    void SetDoNotScanSource(std::function<bool()> doNotScan) { doNotScan_ = std::move(doNotScan); }
    // Where a typed port name goes: true when it was taken into the list
    // (unset: typing is not offered).
    void SetTypedPortSink(std::function<bool(const std::string&)> sink);
    // The caption "Choose port" and the captions of the boxes and buttons.
    void SetStandardCaptions();

    // Shows the boxes that apply and hides the others; a hidden "&Slow mode",
    // "Us&e RS-485" or "&Direct connection" is also unchecked ("&Restart"
    // keeps its mark).
    void ShowOptions(const PortOptions& shown);
    // The marks of the boxes.
    PortOptions Options() const;
    // After a Cancel: "&Slow mode" and "&Restart" unchecked, no port chosen.
    void CancelChoice();

    // Re-lists (and unless probing is off, probes) the ports, keeping the
    // previous choice when that port is still there. Runs on every showing
    // and on "Sc&an".
    void FormShow();
    // OK is enabled only while an enabled port (not button 0) is checked.
    void ZKRSClick();

    PortListView* ZKRS;
    QCheckBox* CBslow;
    QCheckBox* CBrst;
    QCheckBox* CBrs485;
    QCheckBox* CBdirectRS;
    QPushButton* Bscan;
    QPushButton* Bok;
    QPushButton* Bcancel;
    // A port typed by hand (an adapter at a path the system does not list),
    // taken with Enter.
    QLabel* Lpath;
    QLineEdit* EDpath;

    // Takes the typed name: lists it and chooses it when the sink accepts
    // it; otherwise says so beside the field and changes nothing.
    void TakeTypedPort();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate();
    void SetControlsEnabled(bool on);

    TZKRS& rs_;
    std::function<bool()> doNotScan_;
    std::function<bool(const std::string&)> typedSink_;
};

}  // namespace isp
