#include "app/session_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/headless_outcome.h"
#include "app/headless_ui.h"
#include "app/record_file.h"
#include "common/short_string.h"
#include "firmware/catalogue.h"
#include "firmware/version_tag.h"
#include "session/block_address.h"
#include "session/isp_context.h"
#include "session/programming.h"

namespace isp {

namespace {

constexpr std::string_view kHardwareLine = "Program version in hardware";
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
    utc ? gmtime_s(&tm, &secs) : localtime_s(&tm, &secs);
#else
    utc ? gmtime_r(&secs, &tm) : localtime_r(&secs, &tm);
#endif
    char buf[48];
    const std::size_t n =
        std::strftime(buf, sizeof buf, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", ms);
    return std::string(buf, n) + frac + (utc ? "Z" : "");
}

std::optional<std::string> LanguageName(std::uint8_t index) {
    if (index >= kLanguageNames.size()) return std::nullopt;
    return std::string(kLanguageNames[index]);
}

// "103" as the boot loader says it, shown "1.03".
std::optional<std::string> LoaderVersionText(const std::string& v) {
    if (v.size() != 3 || v == "000") return std::nullopt;
    return v.substr(0, 1) + "." + v.substr(1);
}

// The firmware bytes a verified update wrote: every block the programming
// step sends (all of them, or those not blank, as the device needs). Nothing
// when no update was verified: the number a failed attempt reached is not
// kept.
std::optional<std::uint64_t> FirmwareBytesWritten(IspContext& ctx) {
    const SessionState& s = ctx.session;
    const LayoutInfo* layout = ctx.loader.ImageLayout;
    if (!s.AttemptStarted) return 0;
    if (!s.Programmed || layout == nullptr) return std::nullopt;
    const bool every = WritesEveryBlock(layout->payloadLength, s.DeviceCode);
    const auto& image = ctx.loader.FirmwareImage;
    std::uint64_t bytes = 0;
    for (std::uint32_t b = FirstBlock(*layout); b < layout->writeBlocks; ++b) {
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(kBlockLength * b);
        if (every || !std::all_of(first, first + kBlockLength, [](auto v) { return v == 0xFF; }))
            bytes += kBlockLength;
    }
    return bytes;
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
    j["device_code"] = r.deviceCode;
    j["device_name"] = r.deviceName;
    j["boot_loader"] = opt(r.bootLoader);
    j["firmware_before"] = opt(r.firmwareBefore);
    j["firmware_file"] = opt(r.firmwareFile);
    j["firmware_after"] = opt(r.firmwareAfter);
    j["language"] = opt(r.language);
    j["region"] = opt(r.region);
    j["serial_number"] = opt(r.serialNumber);
    j["exit_code"] = r.exitCode;
    j["result"] = ExitMeaning(r.exitCode);
    j["start"] = r.startUtc;
    j["duration_s"] = static_cast<double>(r.durationMs) / 1000.0;
    j["bytes_written"] = r.bytesWritten ? nlohmann::json(*r.bytesWritten) : nlohmann::json(nullptr);
    // Texts from a device or a file may hold any byte: never fail on them.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SessionRecorder::SessionRecorder(Ui& inner, std::string toolVersion, WallClock wall)
    : inner_(inner), toolVersion_(std::move(toolVersion)), wall_(std::move(wall)) {}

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
    if (status_.rfind(kSerialPrefix, 0) == 0) serial_ = status_.substr(kSerialPrefix.size());
    // Red words mark errors and refusals: the end of a headless run names
    // the last one.
    if ((attribute & 7) == 1)
        lastError_ = Trimmed(RightTrim(message_) + (status_.empty() ? "" : "  " + status_));
}

MsgAnswer SessionRecorder::Message(std::string_view text, MsgKind kind, MsgButtons buttons) {
    CompleteLine();
    if (kind == MsgKind::Error) lastError_ = std::string(text.substr(0, 255));
    LogLine(std::string(text.substr(0, 255)));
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
    portCancelled_ = !port || port->empty();
    if (!portCancelled_) port_ = *port;
    return port;
}

void SessionRecorder::ProgramStarted(IspContext& ctx) {
    CompleteLine();
    lastError_.clear();
    hwVersion_.clear();
    serial_.clear();
    portCancelled_ = false;
    port_ = ctx.ports ? ctx.ports->Selected() : std::string();
    started_ = wall_();
    startTick_ = ctx.clock.TickMs();
    LogLine("session start: isp " + toolVersion_ +
            (port_.empty() ? std::string() : ", port " + port_));
}

void SessionRecorder::ProgramEnded(IspContext& ctx) {
    CompleteLine();
    const SessionState& s = ctx.session;
    if (ctx.ports && !ctx.ports->Selected().empty()) port_ = ctx.ports->Selected();
    SessionReport r;
    r.toolVersion = toolVersion_;
    r.port = port_;
    std::uint16_t code = s.DeviceCode;
    r.deviceCode = code;
    r.deviceName = code != 0 ? DeviceDisplayName(code) : std::string();
    const bool loaded = !ctx.loader.LoadedFileName.empty();
    if (s.IspReached) r.bootLoader = LoaderVersionText(s.IspVersion);
    if (!hwVersion_.empty()) r.firmwareBefore = hwVersion_;
    if (loaded) {
        r.firmwareFile = Trimmed(RecordText(ctx.loader.FileVersion));
        r.language = LanguageName(ctx.loader.FileLanguage);
    }
    const std::uint32_t low = ctx.ExitCode & 0xFF;
    if (low == kExitUpdated) r.firmwareAfter = r.firmwareFile;
    if (low == kExitUpToDate)
        r.firmwareAfter = r.firmwareBefore ? r.firmwareBefore : r.firmwareFile;
    if (s.RegionLetter != 0) r.region = std::string(1, static_cast<char>(s.RegionLetter));
    if (!serial_.empty()) r.serialNumber = serial_;
    r.exitCode = ctx.ExitCode;
    r.startUtc = UtcStamp(started_);
    r.durationMs = ctx.clock.TickMs() - startTick_;
    r.bytesWritten = FirmwareBytesWritten(ctx);
    report_ = r;
    LogLine("session end: port " + (port_.empty() ? std::string("none") : port_) + ", device " +
            (code != 0 ? std::to_string(r.deviceCode) + " " + r.deviceName : std::string("none")) +
            ", exit code " + std::to_string(ctx.ExitCode) + " (" + ExitMeaning(ctx.ExitCode) + ")");
    if (reportFile_) {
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
}

}  // namespace isp
