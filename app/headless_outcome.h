// What a run without a window says on stderr when it ends without a result:
// one line naming the cause in the user's terms (and the system's reason
// where there is one), so a production line never sees a silent failure.
// Pure: main gathers the facts, tests feed them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isp {

struct HeadlessEnd {
    std::uint32_t exitCode = 0;
    std::string port;             // the port the session used or tried; "" when none
    std::string openReason;       // why the port did not open, in the user's terms
    bool programsCarried = true;  // the executable carries at least one program
    bool userCancelled = false;   // the port question was answered with nothing
    bool ispReached = false;
    int stopSignal = 0;               // the signal that stopped the session, 0 = none
    bool attemptStarted = false;      // erasing or writing began
    bool programmed = false;          // the verification succeeded
    std::string lastError;            // the last log line shown in red, "" when none
    std::string limitCause;           // the wait limit that ended the session, "" when none
    std::string serialNumberNote;     // what of the serial number did not go as asked, "" = all did
    bool portLost = false;            // the port went away during the session
    bool userAborted = false;         // Stop (or a No to "Error - try again ?")
    int declinedQuestion = -1;        // the ConfirmCounter last answered No, -1 = none
    bool expandersNotChosen = false;  // the choice of expanders was cancelled
    bool loaderVersionRead = false;   // the boot loader told its version
    bool cardAddressNotGiven = false;   // the card-address question had no answer
    bool serialNumberNotGiven = false;  // the serial-number question had no answer
    bool terminal = true;               // questions could be asked on a terminal
};

// Why a Program command ended as it did, in one word of a fixed vocabulary
// (the report's `cause`): "updated", "up_to_date", "nothing_loaded",
// "no_port_chosen", "port_open_failed", "no_answer", "entry_failed",
// "refused", "declined", "link_failed", "verify_failed", "port_lost",
// "stopped_by_signal", "stopped_by_user", "serial_number_failed",
// "expanders_not_chosen", "wait_limit",
// "card_address_not_given", "serial_number_not_given", "nothing_done".
std::string SessionCause(const HeadlessEnd& end);

// The words of an exit code's low byte ("device updated", "ISP mode not
// reached", ...).
std::string ExitMeaning(std::uint32_t exitCode);

// The stderr lines for the end of a run (without the "isp: " prefix); none
// for a result (5, 6) reached without a stop.
std::vector<std::string> HeadlessEndLines(const HeadlessEnd& end);

}  // namespace isp
