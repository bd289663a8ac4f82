// The log's recurring status words, each with the width and attribute it
// always carries, so the lines look alike wherever a step writes them.
#pragma once

#include <string_view>

#include "common/log_model.h"
#include "common/ui_port.h"

namespace isp {

// The status field of a step's line is at least this wide.
inline constexpr int kStatusWidth = 4;

// A word in the status field, normal colour ("ok", "written", "new", ...).
inline void StatusWord(Ui& ui, std::string_view word) {
    ui.ZKstatus(word, kStatusWidth, kAttrNormal);
}

// The step went well.
inline void StatusOk(Ui& ui) {
    StatusWord(ui, "ok");
}

// The step failed: the word in bold red ("ERROR" unless the step names it).
inline void StatusError(Ui& ui, std::string_view word = "ERROR") {
    ui.ZKstatus(word, kStatusWidth, kAttrError);
}

// The closing line of an update: an empty message and the success text in
// bold green across the whole line.
inline void SuccessLine(Ui& ui) {
    ui.ZKadd("");
    ui.ZKstatus("program successfully updated", 0, kAttrSuccess);
}

}  // namespace isp
