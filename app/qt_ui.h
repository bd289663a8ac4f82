// The Ui port on the main window and its dialogs.
// Threading: user-interface thread only.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "app/dialogs/address_dialog.h"
#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/port_dialog.h"
#include "app/tispform.h"
#include "common/ui_port.h"
#include "session/expander_table.h"

namespace isp {

class QtUi final : public Ui {
  public:
    explicit QtUi(TispFORM& form);

    void ZKclear() override { form_.Info1->ZKclear(); }
    void ZKadd(std::string_view message) override { form_.Info1->ZKadd(message); }
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) override {
        form_.Info1->ZKstatus(text, width, attribute);
    }
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override {
        form_.Info1->ZKprogress(position, total, minStep);
    }
    MsgAnswer Message(std::string_view text, MsgKind kind, MsgButtons buttons) override;
    MsgAnswer Question(std::string_view text, std::string_view detail, MsgKind kind,
                       MsgButtons buttons) override;
    std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                         std::string_view initial) override;
    std::optional<int> Choose(std::string_view caption, std::string_view question,
                              const std::vector<ChoiceLine>& lines) override;
    std::optional<std::string> ChoosePort(const PortOptions& shown) override;
    PortOptions PortMarks() override;
    std::optional<int> ChooseCardAddress(int preselect) override;
    std::optional<std::vector<bool>> ChooseExpanders(
        const std::vector<ExpanderChoiceLine>& lines) override;
    bool ManualProgramChoice() override { return form_.CBman->isChecked(); }
    void AllDisable(bool autoMode) override { form_.AllDisable(autoMode); }
    void AllEnable(bool restore) override { form_.AllEnable(restore); }
    void RaiseMainWindow() override;
    void SetVersionText(std::string_view text) override;
    void ShowInfoPicture(bool show) override { form_.Iinfo->setVisible(show); }
    void SetStatusPanel1(std::string_view text) override;
    void ProcessMessages() override;
    void SetHidDevices(const std::vector<std::string>& names) override;
    void ShowHidDevices(bool show) override;
    std::optional<int> PickedHidDevice() override;

    // The choice dialog, once it exists; until then a plain list dialog.
    std::function<std::optional<int>(std::string_view, std::string_view,
                                     const std::vector<ChoiceLine>&)>
        chooser;

    // The port and card-address dialogs and the port list; set by main once
    // the dialogs exist.
    TISP_RS* portDialog = nullptr;
    TISP_ADR* addressDialog = nullptr;
    TISP_EXP* expanderDialog = nullptr;
    // The names and versions of the programs carried (the start-up scan's
    // list): the expander choice shows the version carried for each line.
    std::function<std::set<std::string>()> carriedPrograms;
    // The expander choice made without the dialog (--expanders).
    std::optional<ExpanderPreset> expanderPreset;
    TZKRS* ports = nullptr;

    // Where a message box of this size goes (its top-left, frame included):
    // clear of the log's lines in use, on the screen.
    QPoint QuestionPosition(QSize boxSize) const;

  private:
    MsgAnswer Ask(std::string_view text, std::string_view detail, MsgKind kind, MsgButtons buttons);

    TispFORM& form_;
    int savedListTop_ = 0;  // the device list's top as designed
    std::optional<int> picked_;
};

// Device text (single-byte) as shown on screen.
QString DeviceText(std::string_view s);

}  // namespace isp
