// The Ui of a run without a window: each log line goes to stdout when it is
// complete (with its status word or percentage), coloured when stdout is a
// terminal; questions are asked on the terminal when stdin is one and
// otherwise count as No (or Cancel).
// Threading: user-interface thread only.
#pragma once

#include <cstdio>
#include <string>

#include "common/log_model.h"
#include "common/ui_port.h"

namespace isp {

class HeadlessUi final : public Ui {
  public:
    HeadlessUi(std::FILE* out, std::FILE* in, bool colour, bool interactive);
    ~HeadlessUi() override { Finish(); }

    void ZKclear() override;
    void ZKadd(std::string_view message) override;
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) override;
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override;
    MsgAnswer Message(std::string_view text, MsgKind kind, MsgButtons buttons) override;
    std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                         std::string_view initial) override;
    std::optional<int> Choose(std::string_view caption, std::string_view question,
                              const std::vector<ChoiceLine>& lines) override;
    std::optional<std::string> ChoosePort(const PortOptions& shown) override;
    PortOptions PortMarks() override { return marks_; }
    std::optional<int> ChooseCardAddress(int preselect) override;
    bool ManualProgramChoice() override { return false; }
    void AllDisable(bool) override {}
    void AllEnable(bool) override {}
    void RaiseMainWindow() override {}
    void SetVersionText(std::string_view) override {}
    void ShowInfoPicture(bool) override {}
    void SetStatusPanel1(std::string_view) override {}
    void ProcessMessages() override {}

    // Prints the line still being written, if any.
    void Finish();

  private:
    // The bottom line as text, with colour codes when wanted.
    std::string Render() const;
    void ShowLive();
    std::optional<std::string> ReadAnswer();

    std::FILE* out_;
    std::FILE* in_;
    bool colour_;
    bool interactive_;
    bool pending_ = false;
    PortOptions marks_;  // no option box is checked in a run without a window
    LogModel model_;
};

}  // namespace isp
