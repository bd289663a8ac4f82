// isp-line: a production line of stations, one per port, each its own
// `isp --headless` process, so a crash or a hung device on one station never
// touches another.
//   isp-line [--tool PATH] [--report FILE] [--log-dir DIR] [--mode WORD] [--repeat]
//            [NAME=]PORT...
// Shows a live table on a terminal (plain lines otherwise), writes one JSON
// Lines report for the whole line, and ends with the worst station's code.
#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "common/version.h"
#include "tools/isp_line_posix.h"
#include "tools/line_lib.h"

namespace isp::line {

namespace {

#ifdef _WIN32
constexpr bool kWindowsPortNames = true;
#else
constexpr bool kWindowsPortNames = false;
#endif

// The elapsed times have to move on even while the stations print nothing, so the table is redrawn
// by a timer.
constexpr int kRedrawMs = 200;
constexpr int kRepeatPollMs = 250;

struct Options {
    std::string tool;
    std::string report;
    std::string logDir;
    std::string mode = "AUTO";
    bool repeat = false;
    unsigned personWait = 0;  // seconds; 0 = no limit
    std::vector<std::string> ports;
};

// One port and its current or last session. The slots connected in Launch() hold a reference to
// it, so it must keep its address as long as the Line lives. With --repeat it is used again for
// each device: the pass and fail counts and reportOffset carry over, while the process and most of
// the view are replaced.
struct Station {
    StationPort port;
    std::unique_ptr<QProcess> process;
    StationView view;
    QElapsedTimer started;
    std::string reportPath;
    std::string logPath;
    std::uint64_t reportOffset = 0;  // bytes of the station's report already read
    std::string outPart, errPart;    // an incomplete last line
    bool portSeenGone = false;       // --repeat: the device went away
    bool finished = false;
};

class Line : public QObject {
  public:
    Line(Options options, std::vector<StationPort> ports, std::string firmware)
        : options_(std::move(options)),
          terminal_(StdoutIsTerminal()),
          firmware_(std::move(firmware)) {
        for (auto& p : ports) {
            auto s = std::make_unique<Station>();
            s->port = std::move(p);
            s->view.name = s->port.name;
            s->reportPath =
                temp_.filePath(QString::fromStdString(s->port.name + ".jsonl")).toStdString();
            if (!options_.logDir.empty())
                s->logPath = options_.logDir + "/" + s->port.name + ".log";
            stations_.push_back(std::move(s));
        }
    }

    bool Open(std::string& error) {
        if (!temp_.isValid()) {
            error = "cannot make a temporary folder";
            return false;
        }
        if (!options_.report.empty()) {
            // As isp opens its own: a FIFO nobody reads, or what is no file,
            // is refused at once instead of holding the line before it starts.
            report_.reset(OpenRecordFile(options_.report, error));
            if (!report_) {
                error = "--report: " + error;
                return false;
            }
        }
        if (!options_.logDir.empty() && !QDir().mkpath(QString::fromStdString(options_.logDir))) {
            error = "cannot make " + options_.logDir;
            return false;
        }
        return true;
    }

    void Start() {
        const int fd = StopSignalDescriptor();
        if (fd >= 0) {
            signals_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(signals_.get(), &QSocketNotifier::activated, this, [this, fd] {
                ReadStopSignal(fd);
                OnStopSignal();
            });
        }
        if (options_.repeat && StdinIsTerminal()) {
            keys_ = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
            connect(keys_.get(), &QSocketNotifier::activated, this, [this] { OnEnter(); });
        }
        redraw_.setInterval(kRedrawMs);
        connect(&redraw_, &QTimer::timeout, this, [this] { Redraw(); });
        if (terminal_) redraw_.start();
        repeatPoll_.setInterval(kRepeatPollMs);
        connect(&repeatPoll_, &QTimer::timeout, this, [this] { PollForNextDevices(); });
        if (options_.repeat) repeatPoll_.start();
        if (!terminal_) {
            std::printf("line: flashing %s\n", firmware_.c_str());
            std::fflush(stdout);
        }
        for (auto& s : stations_) Launch(*s);
        Redraw();
    }

    int ExitCode() const {
        const int code = LineExitCode(codes_);
        return reportFailed_ ? std::max(code, kReportNotWritten) : code;
    }

  private:
    void Launch(Station& s) {
        s.process = std::make_unique<QProcess>();
        QProcess& p = *s.process;
        QStringList args{QString::fromStdString(s.port.argument),
                         QString::fromStdString(options_.mode), QStringLiteral("--headless"),
                         QStringLiteral("--report"), QString::fromStdString(s.reportPath)};
        if (!s.logPath.empty())
            args << QStringLiteral("--log") << QString::fromStdString(s.logPath);
        if (options_.personWait != 0)
            args << QStringLiteral("--person-wait") << QString::number(options_.personWait);
        p.setProgram(QString::fromStdString(options_.tool));
        p.setArguments(args);
        // No terminal for the station: its questions count as No.
        p.setStandardInputFile(QProcess::nullDevice());
        OwnProcessGroup(p);
        connect(&p, &QProcess::readyReadStandardOutput, this, [this, &s] { ReadOutput(s, false); });
        connect(&p, &QProcess::readyReadStandardError, this, [this, &s] { ReadOutput(s, true); });
        connect(&p, &QProcess::finished, this, [this, &s](int code, QProcess::ExitStatus status) {
            Finished(s, status == QProcess::NormalExit ? code : -1);
        });
        connect(&p, &QProcess::errorOccurred, this, [this, &s](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                s.view.note = "cannot start " + options_.tool;
                Finished(s, -1);
            }
        });
        StartSession(s.view);
        s.finished = false;
        s.portSeenGone = false;
        s.started.start();
        p.start();
    }

    // Output arrives in pieces of any size, so the rest after the last newline waits for the next
    // call. "Verif" followed by "ying\nEra" gives the line "Verifying" and keeps "Era". Each
    // stream has its own rest, so a half line of one is never joined to the other.
    void ReadOutput(Station& s, bool errors) {
        QProcess& p = *s.process;
        const QByteArray bytes = errors ? p.readAllStandardError() : p.readAllStandardOutput();
        std::string& part = errors ? s.errPart : s.outPart;
        part.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        std::size_t nl;
        while ((nl = part.find('\n')) != std::string::npos) {
            std::string text = part.substr(0, nl);
            part.erase(0, nl + 1);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            OnLine(s, text, errors);
        }
        // A line this long without an end is shown as it is.
        if (part.size() > 4096) {
            OnLine(s, part, errors);
            part.clear();
        }
    }

    void OnLine(Station& s, const std::string& text, bool errors) {
        if (!terminal_) {
            std::printf("%-12s %s\n", s.port.name.c_str(), text.c_str());
            std::fflush(stdout);
        }
        if (errors) {
            if (text.rfind("isp: ", 0) == 0) s.view.note = text.substr(5);
            return;
        }
        ApplyOutputLine(s.view, ReadOutputLine(text));
    }

    void Finished(Station& s, int code) {
        // A session must be counted once, even if both a start error and a finish are reported.
        if (s.finished) return;
        s.finished = true;
        // Bytes may still be waiting in the pipes when the process ends; they are taken now so
        // that the last step and note are in the view before the result is shown.
        ReadOutput(s, false);
        ReadOutput(s, true);
        s.view.running = false;
        s.view.elapsedMs = static_cast<std::uint32_t>(s.started.elapsed());
        s.view.exitCode = code;
        codes_.push_back(code);
        (IsPass(code) ? s.view.passed : s.view.failed) += 1;
        CollectReport(s);
        // The low byte is the result itself: code 18182, which is 6 + 256 * 'G', is printed as "6
        // updated".
        if (!terminal_) {
            std::string result = code < 0 ? "isp did not run to its end"
                                          : std::to_string(code & 0xFF) + " " + ExitWords(code);
            std::printf("%-12s result: %s (%s)\n", s.port.name.c_str(), result.c_str(),
                        Elapsed(s.view.elapsedMs).c_str());
            std::fflush(stdout);
        }
        // Set before the test below: with --repeat a station that has ended is waiting, not done,
        // so the line ends only after a stop signal.
        if (options_.repeat && !stopping_) s.view.waitingForDevice = true;
        Redraw();
        if (!s.view.waitingForDevice && AllDone()) End();
    }

    // The station's new records: to the line's report with the station's
    // name, and the device they name into the table.
    void CollectReport(Station& s) {
        std::ifstream in(s.reportPath, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(s.reportOffset));
        std::string text;
        while (std::getline(in, text)) {
            s.reportOffset += text.size() + 1;
            auto j = nlohmann::ordered_json::parse(text, nullptr, false);
            if (j.is_discarded() || !j.is_object()) continue;
            nlohmann::ordered_json record;
            record["station"] = s.port.name;
            for (auto& [k, v] : j.items()) record[k] = v;
            // "Keypad KP-110 v2.04": the device as it answered, the version it
            // holds now without its date.
            const auto field = [&j](const char* key) {
                const auto it = j.find(key);
                return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string name = field("device_name"), after = field("firmware_after");
            if (!name.empty())
                s.view.device =
                    name + (after.empty() ? "" : " v" + after.substr(0, after.find(' ')));
            if (report_)
                WriteRecord(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                            "\n");
        }
    }

    // One whole record, checked: a record that cannot be written (a full
    // disk) is cut back out of the file, named on stderr, and the line ends
    // 74 (a line whose report is missing records has not passed).
    void WriteRecord(const std::string& line) {
        int error = 0;
        if (AppendRecord(report_.get(), line, error)) return;
        report_.reset();
        reportFailed_ = true;
        std::fprintf(stderr,
                     "isp-line: --report %s: cannot write a record (%s); no more are written\n",
                     options_.report.c_str(), std::strerror(error));
    }

    // Looks only at running processes; a station waiting for a device counts as done here, so
    // Finished() tests for waiting itself.
    bool AllDone() const {
        for (const auto& s : stations_)
            if (s->view.running) return false;
        return true;
    }

    // --repeat: a station waits until its port goes away and comes back (a
    // new device on USB), or until Enter.
    void PollForNextDevices() {
        if (stopping_) return;
        for (auto& s : stations_) {
            if (!s->view.waitingForDevice) continue;
            const bool present = QFileInfo::exists(QString::fromStdString(s->port.port));
            // The port must be missed in one poll and found in a later one, so a device that is
            // simply left plugged in is not programmed twice. An absence shorter than the 250 ms
            // between polls can go unnoticed. Launch() clears the flag for the next round.
            if (!present) s->portSeenGone = true;
            if (present && s->portSeenGone) Launch(*s);
        }
    }

    // Enter alone starts every waiting station again; a station's number
    // (1-based, as in the table) or name starts that one.
    void OnEnter() {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, stdin)) {
            keys_->setEnabled(false);
            return;
        }
        // The terminal echoed the line under the table.
        screen_.InputEchoed();
        std::string word(buf);
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' '))
            word.pop_back();
        for (std::size_t i = 0; i < stations_.size(); ++i) {
            Station& s = *stations_[i];
            if (!s.view.waitingForDevice || stopping_) continue;
            if (word.empty() || word == std::to_string(i + 1) || word == s.port.name) Launch(s);
        }
    }

    // The first signal asks the running stations to end and releases the waiting ones; it does not
    // end the line while a process is running. Each process still reports through Finished(), so
    // its code and records are kept.
    void OnStopSignal() {
        if (stopping_) {
            // A second signal: the stations end at once.
            for (auto& s : stations_)
                if (s->view.running) s->process->kill();
            return;
        }
        // Set before the processes are interrupted, so that Finished() does not put them back to
        // waiting for a device.
        stopping_ = true;
        for (auto& s : stations_) {
            if (s->view.running)
                Interrupt(s->process->processId());
            else
                s->view.waitingForDevice = false;
        }
        // If no process is running, no Finished() will follow to end the line.
        if (AllDone()) End();
    }

    void Redraw() {
        if (!terminal_ || ended_) return;
        for (auto& s : stations_)
            if (s->view.running)
                s->view.elapsedMs = static_cast<std::uint32_t>(s->started.elapsed());
        std::vector<StationView> views;
        for (const auto& s : stations_) views.push_back(s->view);
        const std::string frame =
            screen_.Frame(TableLines(views, TerminalWidth(), firmware_, true));
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        std::fflush(stdout);
    }

    void End() {
        if (ended_) return;
        // The last draw has to come before `ended_` is set, which turns Redraw() off.
        Redraw();
        ended_ = true;
        redraw_.stop();
        repeatPoll_.stop();
        std::vector<StationView> views;
        for (const auto& s : stations_) views.push_back(s->view);
        std::printf("\n");
        for (const auto& l : SummaryLines(views)) std::printf("%s\n", l.c_str());
        const int code = ExitCode();
        std::printf("line: exit code %d%s\n", code,
                    code == 0 ? " (every station passed)" : (" (" + ExitWords(code) + ")").c_str());
        std::fflush(stdout);
        // Makes app.exec() in main return the code, so it becomes the exit code of the program.
        QCoreApplication::exit(code);
    }

    Options options_;
    bool terminal_;
    QTemporaryDir temp_;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> report_;
    bool reportFailed_ = false;
    static constexpr int kReportNotWritten = 74;
    std::vector<std::unique_ptr<Station>> stations_;
    std::vector<int> codes_;
    std::unique_ptr<QSocketNotifier> signals_, keys_;
    QTimer redraw_, repeatPoll_;
    std::string firmware_;
    TableScreen screen_;
    bool stopping_ = false;
    bool ended_ = false;
};

// The program lines of the tool's carried firmware (`isp --list`); none
// when it carries nothing or cannot say.
std::vector<std::string> CarriedPrograms(const std::string& tool) {
    QProcess p;
    p.setProgram(QString::fromStdString(tool));
    p.setArguments({QStringLiteral("--list")});
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(10'000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return ProgramLines(p.readAllStandardOutput().toStdString());
}

}  // namespace

}  // namespace isp::line

int main(int argc, char** argv) {
    using namespace isp::line;
    QCoreApplication app(argc, argv);
    Options o;
    CLI::App cli{"isp-line: one isp station per port, in parallel"};
    cli.add_option("--tool", o.tool, "the isp to run (default: the isp beside isp-line)");
    cli.add_option("--report", o.report, "append every station's records to FILE (JSON Lines)");
    cli.add_option("--log-dir", o.logDir, "keep each station's timestamped log in DIR");
    cli.add_option("--mode", o.mode, "AUTO, FULLAUTO, AUTODEFAULT or FULLAUTODEFAULT")
        ->default_val("AUTO")
        ->transform(CLI::IsMember({"AUTO", "FULLAUTO", "AUTODEFAULT", "FULLAUTODEFAULT"},
                                  CLI::ignore_case));
    cli.add_flag("--repeat", o.repeat,
                 "after a session, wait for the next device on the port (it goes away and "
                 "comes back, or Enter) and go on; SIGINT ends the line");
    cli.add_option("--person-wait", o.personWait,
                   "end a station's session that waits longer than SECONDS for someone to "
                   "power the board off and on or plug its cable (default: no limit)")
        ->check(CLI::Range(1u, 86'400u));
    cli.add_option("ports", o.ports,
                   "port numbers 1..256 or device paths, each as PORT or NAME=PORT");
    const std::string version = "isp-line " + std::string(isp::kToolVersionText);
    cli.set_version_flag("--version", version, "print the version and exit");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(cli.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", version.c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "isp-line: %s (isp-line --help)\n", e.what());
        return 64;
    }
    if (o.ports.empty()) {
        std::fprintf(stderr, "isp-line: no port given (isp-line --help)\n");
        return 64;
    }
    for (auto& c : o.mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    if (o.tool.empty())
        o.tool = (QCoreApplication::applicationDirPath() + QStringLiteral("/isp")).toStdString();
    if (!QFileInfo(QString::fromStdString(o.tool)).isExecutable()) {
        std::fprintf(stderr, "isp-line: %s is not an executable (--tool names the isp)\n",
                     o.tool.c_str());
        return 64;
    }
    std::string error;
    auto ports = StationsFromArguments(o.ports, kWindowsPortNames, error);
    if (!ports) {
        std::fprintf(stderr, "isp-line: %s\n", error.c_str());
        return 64;
    }
    // A tool without firmware would end every station with "nothing loaded".
    const std::vector<std::string> programs = CarriedPrograms(o.tool);
    if (programs.empty()) {
        std::fprintf(stderr,
                     "isp-line: %s carries no programs (isp-pack append adds firmware; --tool "
                     "names the isp to run)\n",
                     o.tool.c_str());
        return 1;
    }
    Line line(o, std::move(*ports), FirmwareHeader(programs));
    if (!line.Open(error)) {
        std::fprintf(stderr, "isp-line: %s\n", error.c_str());
        return 64;
    }
    QTimer::singleShot(0, &line, [&line] { line.Start(); });
    return app.exec();
}
