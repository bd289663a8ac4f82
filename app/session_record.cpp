#include "app/session_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/headless_outcome.h"
#include "app/headless_port_reason.h"
#include "app/headless_ui.h"
#include "common/record_file.h"
#include "common/short_string.h"
#include "firmware/catalogue.h"
#include "firmware/version_tag.h"
#include "link/sha256.h"
#include "session/block_address.h"
#include "session/isp_context.h"
#include "session/programming.h"

namespace isp {

namespace {

constexpr std::string_view kHardwareLine = "Program version in hardware";
constexpr std::string_view kLoaderVersionLine = "ISP module version";
constexpr std::string_view kSerialPrefix = "SN = ";

std::string Trimmed(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size() && s[a] == ' ') ++a;
    return RightTrim(s.substr(a));
}

// Seconds and milliseconds of a time point, and its calendar time.
void Split(std::chrono::system_clock::time_point t, std::time_t& secs, int& ms) {
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    auto s = total.count() / 1000;
    auto m = total.count() % 1000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder. For
    // -1 ms, s = 0 and m = -1 become s = -1 and m = 999.
    if (m < 0) {
        m += 1000;
        --s;
    }
    secs = static_cast<std::time_t>(s);
    ms = static_cast<int>(m);
}

std::string Stamp(std::chrono::system_clock::time_point t, bool utc) {
    std::time_t secs = 0;
    int ms = 0;
    Split(t, secs, ms);
    std::tm tm{};
#ifdef _WIN32
    // The Windows functions take the result first and the time second, the reverse of the POSIX
    // ones below.
    utc ? gmtime_s(&tm, &secs) : localtime_s(&tm, &secs);
#else
    utc ? gmtime_r(&secs, &tm) : localtime_r(&secs, &tm);
#endif
    char buf[48];
    const std::size_t n =
        std::strftime(buf, sizeof buf, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
    char frac[8];
    // Three padded digits keep the fraction readable as a decimal: 7 ms gives ".007", not ".7".
    std::snprintf(frac, sizeof frac, ".%03d", ms);
    return std::string(buf, n) + frac + (utc ? "Z" : "");
}

std::optional<std::string> LanguageName(std::uint8_t index) {
    // The index comes from the loaded file; one past the table gives no name, and the report then
    // shows null.
    if (index >= kLanguageNames.size()) return std::nullopt;
    return std::string(kLanguageNames[index]);
}

// "103" as the boot loader says it, shown "1.03".
std::optional<std::string> LoaderVersionText(const std::string& v) {
    if (v.size() != 3 || v == "000") return std::nullopt;
    return v.substr(0, 1) + "." + v.substr(1);
}

// The loaded firmware: its program, payload length, digest and version.
std::optional<FirmwareIdentity> LoadedFirmware(const IspContext& ctx) {
    if (ctx.loader.LoadedFileName.empty() || ctx.loader.ImageLayout == nullptr) return std::nullopt;
    const LayoutInfo& layout = *ctx.loader.ImageLayout;
    FirmwareIdentity f;
    f.program = ctx.session.ProgramIndex;
    f.payloadLength = layout.payloadLength;
    const auto& image = ctx.loader.FirmwareImage;
    const std::size_t n = std::min<std::size_t>(layout.imageLength, image.size());
    if (const auto d = Sha256(std::span<const std::uint8_t>(image.data(), n)))
        f.sha256 = HexDigest(*d);
    f.version = Trimmed(RecordText(ctx.loader.FileVersion));
    return f;
}

// The catalogue's name of a code (the catalogue may adjust its copy).
std::string NameOf(std::uint16_t code) {
    return DeviceDisplayName(code);
}

// "0x0003", as the batch's summary names an address.
std::string AddressText(std::uint16_t a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(a));
    return buf;
}

}  // namespace

std::string UtcStamp(std::chrono::system_clock::time_point t) {
    return Stamp(t, true);
}

std::string LocalStamp(std::chrono::system_clock::time_point t) {
    return Stamp(t, false);
}

std::string ReportJson(const SessionReport& r) {
    const auto opt = [](const std::optional<std::string>& v) -> nlohmann::json {
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    nlohmann::ordered_json j;
    j["tool"] = "isp";
    j["tool_version"] = r.toolVersion;
    j["port"] = r.port.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.port);
    j["expander_address"] =
        r.expanderAddress ? nlohmann::json(*r.expanderAddress) : nlohmann::json(nullptr);
    j["cause"] = r.cause;
    j["device_code"] = r.deviceCode ? nlohmann::json(*r.deviceCode) : nlohmann::json(nullptr);
    j["device_name"] = opt(r.deviceName);
    j["firmware_device_code"] =
        r.firmwareDeviceCode != 0 ? nlohmann::json(r.firmwareDeviceCode) : nlohmann::json(nullptr);
    j["firmware_device_name"] =
        r.firmwareDeviceCode != 0 ? nlohmann::json(r.firmwareDeviceName) : nlohmann::json(nullptr);
    j["boot_loader"] = opt(r.bootLoader);
    j["firmware_before"] = opt(r.firmwareBefore);
    if (r.firmwareFile) {
        nlohmann::ordered_json f;
        f["program"] = r.firmwareFile->program;
        f["payload_length"] = r.firmwareFile->payloadLength;
        f["sha256"] = r.firmwareFile->sha256.empty() ? nlohmann::json(nullptr)
                                                     : nlohmann::json(r.firmwareFile->sha256);
        f["version"] = r.firmwareFile->version;
        j["firmware_file"] = f;
    } else {
        j["firmware_file"] = nullptr;
    }
    j["firmware_after"] = opt(r.firmwareAfter);
    j["language"] = opt(r.language);
    j["region"] = opt(r.region);
    j["serial_number"] = opt(r.serialNumber);
    j["serial_number_note"] = opt(r.serialNumberNote);
    j["exit_code"] = r.exitCode;
    j["result"] = ExitMeaning(r.exitCode);
    j["start"] = r.startUtc;
    j["duration_s"] = static_cast<double>(r.durationMs) / 1000.0;
    j["bytes_written"] = r.bytesWritten;
    // Texts from a device or a file may hold any byte: never fail on them.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SessionRecorder::SessionRecorder(Ui& inner, std::string toolVersion, WallClock wall)
    : inner_(inner), toolVersion_(std::move(toolVersion)), wall_(std::move(wall)) {}

// The last line has nothing after it to complete it, so it is written here, while log_ is still
// open; the members close their files afterwards.
SessionRecorder::~SessionRecorder() {
    CompleteLine();
}

bool SessionRecorder::OpenLog(const std::string& path, std::string& error) {
    log_.reset(OpenRecordFile(path, error));
    logPath_ = path;
    return log_ != nullptr;
}

bool SessionRecorder::OpenReport(const std::string& path, std::string& error) {
    reportFile_.reset(OpenRecordFile(path, error));
    reportPath_ = path;
    return reportFile_ != nullptr;
}

void SessionRecorder::LogLine(std::string_view text) {
    if (!log_) return;
    const std::string line = LocalStamp(wall_()) + "  " + std::string(text) + "\n";
    int error = 0;
    if (AppendRecord(log_.get(), line, error)) return;
    // The session goes on whatever becomes of its log; the log stops at its
    // last whole line.
    log_.reset();
    if (error != EPIPE) recordFailed_ = true;
    std::fprintf(stderr, "isp: %s\n", OutputGoneLine("--log " + logPath_, error).c_str());
}

// Clearing pending_ first makes repeated calls harmless, so any method may call this before it
// writes. Message "Erase   " with status "OK" is logged as "Erase  OK".
void SessionRecorder::CompleteLine() {
    if (!pending_) return;
    pending_ = false;
    LogLine(RightTrim(message_) + (status_.empty() ? "" : "  " + status_));
}

void SessionRecorder::ZKclear() {
    CompleteLine();
    hasLine_ = false;
    inner_.ZKclear();
}

// The former line must be completed before message_ is overwritten. The record keeps at most 255
// characters; the inner Ui gets the full text.
void SessionRecorder::ZKadd(std::string_view message) {
    CompleteLine();
    message_ = std::string(message.substr(0, 255));
    status_.clear();
    pending_ = hasLine_ = true;
    inner_.ZKadd(message);
}

void SessionRecorder::ZKstatus(std::string_view text, int width, std::uint8_t attribute) {
    inner_.ZKstatus(text, width, attribute);
    // As on the grid: a status needs a line, and the last one written stands.
    if (!hasLine_) return;
    status_ = Trimmed(text.substr(0, 255));
    if (message_ == kHardwareLine) hwVersion_ = status_;
    if (message_ == kLoaderVersionLine && !status_.empty()) loaderVersionShown_ = true;
    if (status_.rfind(kSerialPrefix, 0) == 0) serial_ = status_.substr(kSerialPrefix.size());
    // Red words mark errors and refusals: the end of a headless run names
    // the last one.
    if ((attribute & 7) == 1)
        lastError_ = Trimmed(RightTrim(message_) + (status_.empty() ? "" : "  " + status_));
}

MsgAnswer SessionRecorder::Message(std::string_view text, MsgKind kind, MsgButtons buttons) {
    CompleteLine();
    if (kind == MsgKind::Error) lastError_ = std::string(text.substr(0, 255));
    // A box of several lines (a batch's summary) is one stamped log line
    // per line.
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", from);
        const std::string_view line =
            text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!line.empty()) LogLine(std::string(line.substr(0, 255)));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return inner_.Message(text, kind, buttons);
}

MsgAnswer SessionRecorder::Question(std::string_view text, std::string_view detail, MsgKind kind,
                                    MsgButtons buttons) {
    CompleteLine();
    LogLine(std::string(text.substr(0, 255)));
    return inner_.Question(text, detail, kind, buttons);
}

std::optional<std::string> SessionRecorder::ChoosePort(const PortOptions& shown) {
    auto port = inner_.ChoosePort(shown);
    // No value and an empty name both count as cancelled, and port_ then keeps what it held.
    portCancelled_ = !port || port->empty();
    if (!portCancelled_) port_ = *port;
    return port;
}

void SessionRecorder::ProgramStarted(IspContext& ctx) {
    CompleteLine();
    lastError_.clear();
    hwVersion_.clear();
    serial_.clear();
    records_.clear();
    portCancelled_ = false;
    expandersNotChosen_ = cardAddressNotGiven_ = false;
    loaderVersionShown_ = false;
    port_ = ctx.ports ? ctx.ports->Selected() : std::string();
    started_ = passStarted_ = wall_();
    startTick_ = passStartTick_ = ctx.clock.TickMs();
    ctx.onExpanderPass = [this](IspContext& c) { ExpanderPassEnded(c); };
    LogLine("session start: isp " + toolVersion_ +
            (port_.empty() ? std::string() : ", port " + port_));
}

HeadlessEnd SessionRecorder::Facts(const IspContext& ctx) const {
    const SessionState& s = ctx.session;
    HeadlessEnd e;
    e.exitCode = ctx.ExitCode;
    e.port = port_;
    e.programsCarried = !s.ProgramList.empty();
    e.userCancelled = portCancelled_;
    e.ispReached = s.IspReached;
    e.stopSignal = stopSignal_ ? stopSignal_() : 0;
    e.attemptStarted = s.AttemptStarted;
    e.programmed = s.Programmed;
    e.lastError = lastError_;
    e.portLost = s.PortLost;
    e.userAborted = s.UserAborted;
    e.declinedQuestion = s.DeclinedQuestion;
    e.expandersNotChosen = expandersNotChosen_;
    e.limitCause = s.LimitCause;
    e.loaderVersionRead = loaderVersionShown_;
    e.cardAddressNotGiven = cardAddressNotGiven_;
    e.serialNumberNotGiven = s.SerialNumberNotGiven;
    return e;
}

SessionReport SessionRecorder::CommonFields(const IspContext& ctx) const {
    const SessionState& s = ctx.session;
    SessionReport r;
    r.toolVersion = toolVersion_;
    r.port = port_;
    r.firmwareDeviceCode = s.DeviceCode;
    r.firmwareDeviceName = s.DeviceCode != 0 ? NameOf(s.DeviceCode) : std::string();
    if (s.IspReached) r.bootLoader = LoaderVersionText(s.IspVersion);
    r.firmwareFile = LoadedFirmware(ctx);
    if (r.firmwareFile) r.language = LanguageName(ctx.loader.FileLanguage);
    if (s.RegionLetter != 0) r.region = std::string(1, static_cast<char>(s.RegionLetter));
    r.bytesWritten = s.BytesWritten;
    return r;
}

void SessionRecorder::WriteRecord(const SessionReport& r) {
    if (!reportFile_) return;
    const std::string line = ReportJson(r) + "\n";
    int error = 0;
    if (!AppendRecord(reportFile_.get(), line, error)) {
        // Nothing of this record stays in the file; the next session's
        // record may still be written.
        recordFailed_ = true;
        std::fprintf(stderr, "isp: --report %s: cannot write the record of this session: %s\n",
                     reportPath_.c_str(), std::strerror(error));
    }
}

void SessionRecorder::ExpanderPassEnded(IspContext& ctx) {
    CompleteLine();
    const SessionState& s = ctx.session;
    const std::uint16_t a = s.ExpanderCursor;
    if (a >= kBusAddresses) return;
    SessionReport r = CommonFields(ctx);
    const ExpanderEntry& entry = ctx.expanders.ExpanderTable[a];
    r.expanderAddress = a;
    // The type and version the expander itself answered.
    if (entry.code > 0) {
        r.deviceCode = static_cast<std::uint16_t>(entry.code);
        r.deviceName = NameOf(static_cast<std::uint16_t>(entry.code));
    }
    if (!entry.version.empty()) r.firmwareBefore = Trimmed(RecordText(entry.version));
    if (!hwVersion_.empty()) r.firmwareBefore = hwVersion_;
    r.exitCode = ctx.ExitCode;
    const std::uint32_t low = ctx.ExitCode & 0xFF;
    if (low == kExitUpdated && r.firmwareFile) r.firmwareAfter = r.firmwareFile->version;
    if (low == kExitUpToDate) r.firmwareAfter = r.firmwareBefore;
    HeadlessEnd facts = Facts(ctx);
    r.cause = SessionCause(facts);
    const auto now = wall_();
    r.startUtc = UtcStamp(passStarted_);
    r.durationMs = ctx.clock.TickMs() - passStartTick_;
    passStarted_ = now;
    passStartTick_ = ctx.clock.TickMs();
    hwVersion_.clear();
    loaderVersionShown_ = false;
    records_.push_back(r);
    LogLine("expander " + AddressText(a) + " (" +
            (r.deviceName ? *r.deviceName : std::string("unknown type")) + "): exit code " +
            std::to_string(ctx.ExitCode) + " (" + ExitMeaning(ctx.ExitCode) + "), cause " +
            r.cause);
}

void SessionRecorder::ProgramEnded(IspContext& ctx) {
    CompleteLine();
    ctx.onExpanderPass = nullptr;
    const SessionState& s = ctx.session;
    if (ctx.ports && !ctx.ports->Selected().empty()) port_ = ctx.ports->Selected();
    const HeadlessEnd facts = Facts(ctx);
    const std::string cause = SessionCause(facts);
    // A port that would not open: why, in the user's terms.
    if ((ctx.ExitCode & 0xFF) == kExitPortFailure && !port_.empty())
        LogLine("cannot open " + port_ + ": " + PortOpenFailureReason(port_));
    SessionReport r = CommonFields(ctx);
    r.cause = cause;
    // The device as it answered: the code its boot loader or its firmware
    // reported, else the one whose entry it took.
    if (s.IspReached) {
        const std::uint16_t code = s.IspReportedCode != 0 ? s.IspReportedCode
                                   : s.HwDeviceCode != 0  ? s.HwDeviceCode
                                                          : s.DeviceCode;
        if (code != 0) {
            r.deviceCode = code;
            r.deviceName = NameOf(code);
        }
    }
    if (!hwVersion_.empty()) r.firmwareBefore = hwVersion_;
    const std::uint32_t low = ctx.ExitCode & 0xFF;
    if (low == kExitUpdated && r.firmwareFile) r.firmwareAfter = r.firmwareFile->version;
    if (low == kExitUpToDate)
        r.firmwareAfter = r.firmwareBefore ? r.firmwareBefore
                          : r.firmwareFile ? std::optional<std::string>(r.firmwareFile->version)
                                           : std::nullopt;
    if (!serial_.empty()) r.serialNumber = serial_;
    if (!s.SerialNumberNote.empty()) r.serialNumberNote = s.SerialNumberNote;
    // The serial-number step failed after a verified update: the device
    // holds the new firmware all the same.
    if (!r.firmwareAfter && r.firmwareFile &&
        (cause == "serial_number_failed" || cause == "serial_number_not_given"))
        r.firmwareAfter = r.firmwareFile->version;
    r.exitCode = ctx.ExitCode;
    r.startUtc = UtcStamp(started_);
    r.durationMs = ctx.clock.TickMs() - startTick_;
    // A batch keeps one record per expander it served.
    if (records_.empty()) records_.push_back(r);
    report_ = r;
    const std::uint16_t code = s.DeviceCode;
    LogLine("session end: port " + (port_.empty() ? std::string("none") : port_) + ", device " +
            (code != 0 ? std::to_string(code) + " " + NameOf(code) : std::string("none")) +
            ", exit code " + std::to_string(ctx.ExitCode) + " (" + ExitMeaning(ctx.ExitCode) +
            "), cause " + cause);
    for (const SessionReport& rec : records_) WriteRecord(rec);
}

}  // namespace isp
