// Questions the tests ask of the lines a user saw in the log.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace isp::test {

// Whether any line contains `text`.
inline bool Logged(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// How many lines contain `text`.
inline int Count(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

}  // namespace isp::test
