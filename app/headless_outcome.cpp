#include "app/headless_outcome.h"

#include "app/headless_signals.h"
#include "common/confirm.h"
#include "common/session_state.h"
#include "session/command_line.h"

namespace isp {

namespace {

std::string OnPort(const std::string& port) {
    // Brings its own leading space, so callers append it directly and an unknown port leaves no
    // gap in the sentence.
    return port.empty() ? std::string() : " on " + port;
}

// What a stop leaves in the device.
std::string DeviceStateAfterStop(const HeadlessEnd& e) {
    // Tested from the furthest stage back: a finished write outranks a started one, and a started
    // one outranks having merely reached ISP mode. Testing attemptStarted first would report a
    // completed update as half-written.
    if (e.programmed) return "the new firmware was written and verified";
    if (e.attemptStarted)
        return "the device may be left half-written: run the update again before using it";
    if (e.ispReached) return "nothing was erased or written; the device's firmware is unchanged";
    return "the device was not reached; its firmware is unchanged";
}

}  // namespace

std::string ExitMeaning(std::uint32_t exitCode) {
    // Just the low eight bits count, as in the exit status a POSIX shell sees; 0x100 therefore
    // reads as 0, "nothing done".
    switch (exitCode & 0xFF) {
        case 0:
            return "nothing done";
        case kExitNothingLoaded:
            return "nothing loaded";
        case kExitPortFailure:
            return "port could not be opened";
        case kExitNoIspMode:
            return "ISP mode not reached";
        case kExitNotCompleted:
            return "update refused or failed";
        case kExitUpToDate:
            return "device up to date";
        case kExitUpdated:
            return "device updated";
        case kExitUsage:
            return "command-line error";
        default:
            return "unknown";
    }
}

std::string SessionCause(const HeadlessEnd& e) {
    const std::uint32_t code = e.exitCode & 0xFF;
    if (code == kExitUpdated) return "updated";
    if (code == kExitUpToDate) return "up_to_date";
    if (e.stopSignal != 0) return "stopped_by_signal";
    if (e.portLost) return "port_lost";
    switch (code) {
        case 0:
        case kExitUsage:
            if (e.cardAddressNotGiven) return "card_address_not_given";
            return e.userCancelled ? "no_port_chosen" : "nothing_done";
        case kExitNothingLoaded:
            return "nothing_loaded";
        case kExitPortFailure:
            return "port_open_failed";
        default:
            break;
    }
    if (e.expandersNotChosen) return "expanders_not_chosen";
    if (!e.limitCause.empty()) return "wait_limit";
    // A No to "Error - try again ?": the device stopped acknowledging.
    if (e.declinedQuestion == static_cast<int>(ConfirmCounter::CommandRetry)) return "link_failed";
    if (e.userAborted) return "stopped_by_user";
    if (code == kExitNotCompleted && e.programmed)
        return e.serialNumberNotGiven ? "serial_number_not_given" : "serial_number_failed";
    if (code == kExitNotCompleted && e.attemptStarted) return "verify_failed";
    if (e.declinedQuestion >= 0) return "declined";
    if (code == kExitNoIspMode && !e.ispReached) {
        if (e.userCancelled) return "no_port_chosen";
        return e.lastError.empty() ? "no_answer" : "entry_failed";
    }
    // In ISP mode, but the boot loader never told its version.
    if (code == kExitNoIspMode && !e.loaderVersionRead) return "entry_failed";
    return "refused";
}

std::vector<std::string> HeadlessEndLines(const HeadlessEnd& e) {
    std::vector<std::string> lines;
    const std::uint32_t code = e.exitCode & 0xFF;
    if (e.stopSignal != 0) {
        lines.push_back("stopped by " + StopSignalName(e.stopSignal) + OnPort(e.port) + "; " +
                        DeviceStateAfterStop(e));
        if (!e.serialNumberNote.empty()) lines.push_back(e.serialNumberNote);
        return lines;
    }
    // A pulled cable or a module that went away: one line with what it left.
    if (e.portLost && code != kExitUpToDate && code != kExitUpdated) {
        lines.push_back("port " + (e.port.empty() ? std::string("of the device") : e.port) +
                        " lost; " + DeviceStateAfterStop(e));
        return lines;
    }
    switch (code) {
        case kExitUpToDate:
        case kExitUpdated:
            break;
        case 0:
        case kExitUsage:
            if (e.cardAddressNotGiven)
                lines.push_back(e.terminal ? std::string("no card address chosen; nothing done")
                                           : "the card address of the device is needed and there "
                                             "is no terminal to ask for it: give --card-address "
                                             "N|auto; nothing done");
            else if (e.userCancelled)
                lines.push_back("no port chosen; nothing done");
            break;
        case kExitNothingLoaded:
            lines.push_back(e.programsCarried
                                ? "no program of this executable could be loaded"
                                : "no firmware in this executable (isp-pack append adds some)");
            break;
        case kExitPortFailure:
            lines.push_back("cannot open " + (e.port.empty() ? std::string("the port") : e.port) +
                            (e.openReason.empty() ? std::string() : ": " + e.openReason));
            break;
        case kExitNoIspMode:
            if (e.userCancelled)
                lines.push_back("no port chosen; nothing done");
            else if (e.expandersNotChosen)
                lines.push_back("no expanders chosen" + OnPort(e.port) +
                                "; nothing was programmed");
            else if (!e.limitCause.empty() && !e.ispReached)
                ;  // the limit's own line below says why
            else if (!e.ispReached && e.lastError.empty())
                lines.push_back("no answer from the device" + OnPort(e.port) +
                                " (check cable, power, entry speed)");
            else if (e.ispReached && !e.loaderVersionRead && !e.userAborted)
                lines.push_back("the boot loader" + OnPort(e.port) +
                                " entered ISP mode but did not tell its version (its answers "
                                "were refused or garbled)" +
                                (e.lastError.empty() ? std::string() : ": " + e.lastError));
            else
                lines.push_back("ISP mode not reached" + OnPort(e.port) +
                                (e.lastError.empty() ? std::string() : ": " + e.lastError));
            break;
        case kExitNotCompleted:
            if (e.programmed && e.serialNumberNotGiven) {
                lines.push_back("the new firmware was written and verified" + OnPort(e.port) +
                                (e.terminal
                                     ? "; no serial number was entered"
                                     : "; the serial number could not be asked for (no terminal: "
                                       "SetSN=n gives it)"));
                break;
            }
            // The serial-number step's own words say exactly what it lacks.
            if (e.programmed && !e.serialNumberNote.empty()) break;
            if (e.programmed) {
                lines.push_back("the new firmware was written and verified" + OnPort(e.port) +
                                "; the serial number step failed" +
                                (e.lastError.empty() ? std::string() : ": " + e.lastError));
                break;
            }
            lines.push_back("update refused or failed" + OnPort(e.port) +
                            (e.lastError.empty() ? std::string() : ": " + e.lastError));
            if (e.attemptStarted && !e.programmed)
                lines.push_back(
                    "the device may be left half-written: run the update again before using it");
            break;
        default:
            lines.push_back("ended with exit code " + std::to_string(e.exitCode));
            break;
    }
    // A wait that reached its limit (one that would never have ended in an
    // automatic run, a port that did not come back): why it stopped.
    if (!e.limitCause.empty()) lines.push_back("stopped: " + e.limitCause);
    if (!e.serialNumberNote.empty()) lines.push_back(e.serialNumberNote);
    return lines;
}

}  // namespace isp
