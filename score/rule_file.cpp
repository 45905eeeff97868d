/*
 * Turns a text file, read whole, into numbered lists of tokens, and reduces a component reference
 * with folder and extension to its bare name.
 */
#include "score/rule_file.h"

#include <algorithm>
#include <sstream>

#include "foundation/file_paths.h"
#include "foundation/input_file.h"
#include "lyrics/lyric_codes.h"

namespace tovi {

std::optional<std::vector<RuleLine>> ReadRuleLines(const std::string& path, size_t minLineLength) {
    const auto bytes = ReadInputFile(path);
    if (!bytes) return std::nullopt;
    std::istringstream file(std::string(bytes->begin(), bytes->end()));
    std::vector<RuleLine> lines;
    std::string line;
    ParamString tokens;
    // The number advances over skipped lines too, so it stays the line's place in the file.
    for (int number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.size() < minLineLength || line[0] == '#') continue;
        tokens.Parse(line, " \t");
        RuleLine rule{number, {}};
        for (const std::string& token : tokens.Tokens())
            if (!token.empty()) rule.tokens.push_back(token);
        // A line of blanks alone yields no rule, so callers may read tokens[0] unchecked.
        if (!rule.tokens.empty()) lines.push_back(std::move(rule));
    }
    return lines;
}

std::string RuleComponentName(const std::string& token, const std::string& extension) {
    std::string path = token;
    std::replace(path.begin(), path.end(), '\\', '/');
    return GetFileTitle(path, extension);
}

}  // namespace tovi
