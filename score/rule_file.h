// The line format shared by rule files and template files: Shift-JIS text,
// CR LF or LF line ends, "#" in the first column for a comment, tokens
// separated by blanks and tabs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovi {

struct RuleLine {
    int lineNumber;                   // from 1, for messages
    std::vector<std::string> tokens;  // never empty ones
};

// The lines of the file that are neither comments nor shorter than
// `minLineLength` characters (1 skips empty lines only), tokenized. Lines
// of any length are read whole. None when the file cannot be opened.
std::optional<std::vector<RuleLine>> ReadRuleLines(const std::string& path,
                                                   size_t minLineLength = 1);

// A rule's component reference without folder ("/" or "\") and, when it
// ends with `extension`, without that: "drum1\dr_a.mi_" names "dr_a".
std::string RuleComponentName(const std::string& token, const std::string& extension);

}  // namespace tovi
