// Bus expanders behind a panel: the presence search over the 10-bit bus
// address space, switching them into ISP mode, reading each one's type and
// firmware version, the choice of which to update, the next target of a
// batch, and the summary once every chosen address was served.
// Every wait is a countdown over Pace; Stop ends each of them at once.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_env.h"

namespace isp {

// The presence search: `table` ends with code -1 at every address where an
// expander answered the full 10-bit query and 0 elsewhere. Returns early on
// Stop.
void FindExpanders(SessionEnv& env, std::string_view title, std::span<ExpanderEntry> table,
                   std::uint8_t command);

// Enabled lines of the last expander choice (0..0xFFFF).
std::uint16_t SelectableExpanders(const SessionEnv& env);

// Identification, version reading and the choice. Ends with the choice in
// ctx.expanders.CLBexp, or with StopRequested raised.
void ChooseExpanders(SessionEnv& env);

// A version text (record characters 3..21) in comparable form: one without a
// build number gets ".000" ("1.02 2012-05-14" becomes "1.02.000 2012-05-14").
std::string NormaliseVersionText(std::string text);

// The choice lines for the expanders in `table`: address, type name padded to
// one column, version or " ???", conflict and unknown types disabled; an
// expander whose firmware is newer than the one carried is not ticked.
std::vector<ExpanderChoiceLine> BuildExpanderLines(const std::vector<ExpanderEntry>& table,
                                                   const std::set<std::string>& loadedNames);

// The marks a choice made without asking gives the lines: every enabled line,
// or the enabled lines at the addresses named. Named addresses that no
// enabled line carries are put into `missing`.
std::vector<bool> PresetMarks(const std::vector<ExpanderChoiceLine>& lines,
                              const ExpanderPreset& preset, std::vector<std::uint16_t>& missing);

// The whole choice made without asking: the preset's marks, or nothing (the
// choice is cancelled) when an address it names holds no expander that can
// be updated (those go into `missing`) or it ticks none of the enabled lines.
std::optional<std::vector<bool>> ChoiceFromPreset(const std::vector<ExpanderChoiceLine>& lines,
                                                  const ExpanderPreset& preset,
                                                  std::vector<std::uint16_t>& missing);

// The entry for an expander target: the port at 38400 bit/s, the choice on the
// first pass of the session, then the next checked address. When none is
// left, ctx.expanders.NoTargetLeft is raised and the pass ends.
void EnterExpanderTarget(SessionEnv& env);

// The batch step at the end of a pass: records the result of the address
// served and moves on. True while the batch goes on with another pass; after
// the last address shows the summary and sets the exit code.
bool RecordExpanderResult(SessionEnv& env);

// A port lost in the middle of a batch: the address being served counts as
// not updated and the summary is shown for what was done; the exit code
// stays the lost port's.
void EndBatchOnLostPort(SessionEnv& env);

// The bold line that heads the pass of a target: its address and type name,
// filling the log line.
std::string ExpanderHeaderLine(const IspContext& ctx);

}  // namespace isp
