// What a shop floor keeps of each Program command, in the window and
// headless alike: `--log FILE` (every completed log line with its date and
// time, and the session's start and end) and `--report FILE` (one JSON
// object per Program command, JSON Lines). The recorder is a Ui in front of
// the real one: it passes everything on and watches the log go by.
// Threading: user-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_outcome.h"
#include "common/ui_port.h"

namespace isp {

struct IspContext;

// The exit code of a run whose device session ended but whose --report
// record or --log could not be written (a full disk, an I/O error): the
// device's own result is named on stderr.
inline constexpr std::uint32_t kExitRecordNotWritten = 74;

// The firmware a session programs: which program of the executable, the
// length of its payload and the SHA-256 of its image (as written: the bytes
// a session stamps into an image are in it), and its version text.
struct FirmwareIdentity {
    std::uint16_t program = 0;
    std::uint32_t payloadLength = 0;
    std::string sha256;  // "" when it could not be computed
    std::string version;
};

// One record as the report writes it: one per Program command, or one per
// expander of a batch.
struct SessionReport {
    std::string toolVersion;
    std::string port;                              // "" = no port was chosen
    std::optional<std::uint16_t> expanderAddress;  // the bus address in a batch
    std::string cause;                             // SessionCause's word
    // The device as it answered; nothing when it was not reached.
    std::optional<std::uint16_t> deviceCode;
    std::optional<std::string> deviceName;
    // The device the loaded firmware is for; 0 = nothing loaded.
    std::uint16_t firmwareDeviceCode = 0;
    std::string firmwareDeviceName;
    std::optional<std::string> bootLoader;         // "1.03"
    std::optional<std::string> firmwareBefore;     // the firmware in the device before
    std::optional<FirmwareIdentity> firmwareFile;  // the firmware this executable carries
    std::optional<std::string> firmwareAfter;      // the firmware in the device after
    std::optional<std::string> language;           // the file's language
    std::optional<std::string> region;             // "G", "N", "J", "?"
    std::optional<std::string> serialNumber;       // as the device reported it
    // What of the serial-number step did not go as asked ("firmware updated
    // and verified; serial number 9 not written ..."); nothing when it did.
    std::optional<std::string> serialNumberNote;
    std::uint32_t exitCode = 0;
    std::string startUtc;  // ISO 8601 with milliseconds
    std::uint32_t durationMs = 0;
    std::uint64_t bytesWritten = 0;  // firmware bytes the device acknowledged writing
};

// The JSON object of one record, on one line (no newline).
std::string ReportJson(const SessionReport& r);

// "2026-12-15T13:40:12.345Z" and, for the log, "2026-12-15 14:40:12.345" in
// local time.
std::string UtcStamp(std::chrono::system_clock::time_point t);
std::string LocalStamp(std::chrono::system_clock::time_point t);

class SessionRecorder final : public Ui {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    SessionRecorder(
        Ui& inner, std::string toolVersion,
        WallClock wall = [] { return std::chrono::system_clock::now(); });
    ~SessionRecorder() override;

    // Opens the files for appending; false with the reason in `error`.
    bool OpenLog(const std::string& path, std::string& error);
    bool OpenReport(const std::string& path, std::string& error);

    // Around each Program command.
    void ProgramStarted(IspContext& ctx);
    void ProgramEnded(IspContext& ctx);

    // The signal that stopped the run (0 = none), for the cause; a run
    // without signals leaves it unset.
    void SetStopSignalSource(std::function<int()> source) { stopSignal_ = std::move(source); }
    // The facts of the session that ended, for the cause and the end lines.
    HeadlessEnd Facts(const IspContext& ctx) const;

    // What the last Program command showed.
    const std::string& LastErrorLine() const { return lastError_; }
    const std::string& Port() const { return port_; }
    bool PortCancelled() const { return portCancelled_; }
    bool CardAddressNotGiven() const { return cardAddressNotGiven_; }
    const SessionReport& LastReport() const { return report_; }
    // A record or log line could not be written (named on stderr when it
    // happened); a reader that closed a log FIFO is not counted.
    bool RecordFailed() const { return recordFailed_; }
    // The records of the last Program command (one per expander of a batch).
    const std::vector<SessionReport>& LastRecords() const { return records_; }

    // ---- Ui: passed on, and watched ----
    void ZKclear() override;
    void ZKadd(std::string_view message) override;
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) override;
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override {
        inner_.ZKprogress(position, total, minStep);
    }
    MsgAnswer Message(std::string_view text, MsgKind kind, MsgButtons buttons) override;
    MsgAnswer Question(std::string_view text, std::string_view detail, MsgKind kind,
                       MsgButtons buttons) override;
    std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                         std::string_view initial) override {
        return inner_.InputText(caption, prompt, initial);
    }
    std::optional<int> Choose(std::string_view caption, std::string_view question,
                              const std::vector<ChoiceLine>& lines) override {
        return inner_.Choose(caption, question, lines);
    }
    std::optional<std::string> ChoosePort(const PortOptions& shown) override;
    PortOptions PortMarks() override { return inner_.PortMarks(); }
    std::optional<int> ChooseCardAddress(int preselect) override {
        auto chosen = inner_.ChooseCardAddress(preselect);
        cardAddressNotGiven_ = !chosen;
        return chosen;
    }
    std::optional<std::vector<bool>> ChooseExpanders(
        const std::vector<ExpanderChoiceLine>& lines) override {
        auto chosen = inner_.ChooseExpanders(lines);
        expandersNotChosen_ = !chosen;
        return chosen;
    }
    bool ManualProgramChoice() override { return inner_.ManualProgramChoice(); }
    void AllDisable(bool autoMode) override { inner_.AllDisable(autoMode); }
    void AllEnable(bool restore) override { inner_.AllEnable(restore); }
    void RaiseMainWindow() override { inner_.RaiseMainWindow(); }
    void SetVersionText(std::string_view text) override { inner_.SetVersionText(text); }
    void ShowInfoPicture(bool show) override { inner_.ShowInfoPicture(show); }
    void SetStatusPanel1(std::string_view text) override { inner_.SetStatusPanel1(text); }
    void ProcessMessages() override { inner_.ProcessMessages(); }

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    void LogLine(std::string_view text);
    // One expander's pass of a batch ended.
    void ExpanderPassEnded(IspContext& ctx);
    // The fields every record of the command shares.
    SessionReport CommonFields(const IspContext& ctx) const;
    void WriteRecord(const SessionReport& r);
    // Writes the bottom line to the log once it is complete.
    void CompleteLine();

    Ui& inner_;
    std::string toolVersion_;
    WallClock wall_;
    File log_, reportFile_;
    std::string logPath_, reportPath_;
    bool recordFailed_ = false;
    bool hasLine_ = false;  // a line was added since the last clear
    bool pending_ = false;  // the bottom line is not in the log file yet
    std::string message_;   // what the bottom line was added with
    std::string status_;    // the status text written on it
    std::string lastError_, port_, hwVersion_, serial_;
    bool portCancelled_ = false;
    bool expandersNotChosen_ = false;  // the expander choice was cancelled
    bool cardAddressNotGiven_ = false;
    bool loaderVersionShown_ = false;  // "ISP module version" got its status
    std::chrono::system_clock::time_point started_{};
    std::uint32_t startTick_ = 0;
    std::chrono::system_clock::time_point passStarted_{};
    std::uint32_t passStartTick_ = 0;
    std::function<int()> stopSignal_;
    SessionReport report_;
    std::vector<SessionReport> records_;
};

}  // namespace isp
