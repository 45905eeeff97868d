/*
 * Turns message numbers into text in the interface's language. A number is looked up in the
 * bundled table first and then among the playback texts, and what is found goes through Tr.
 * InstallAppStrings makes that lookup the loader for the whole process.
 */
#include "app/app_strings.h"

#include <map>
#include <sstream>
#include <utility>

#include "app/interface_language.h"
#include "app/resources.h"

#include "foundation/string_table.h"
#include "playback/playback_strings.h"

namespace tovi {
namespace {

// The bundled table, one "number<TAB>text" a line, read once.
const std::map<unsigned, std::string>& Texts() {
    static const std::map<unsigned, std::string> texts = [] {
        std::map<unsigned, std::string> table;
        std::istringstream lines(BundledStringTable());
        std::string line;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            // Lines without a tab, or with nothing before it, are skipped. For a number listed
            // twice emplace keeps the first text.
            if (tab == std::string::npos || tab == 0) continue;
            table.emplace(static_cast<unsigned>(std::stoul(line.substr(0, tab))),
                          line.substr(tab + 1));
        }
        return table;
    }();
    return texts;
}

constexpr size_t kMaxFormattedBytes = 2047;

}  // namespace

std::string LoadAppString(unsigned id) {
    if (const auto it = Texts().find(id); it != Texts().end()) return Tr(it->second);
    const std::string text = PlaybackStringLoader(id);
    return text.empty() ? text : Tr(text);
}

std::string FormatWithPath(const std::string& text, const std::string& argument) {
    std::string result = text;
    if (const size_t at = result.find("%s"); at != std::string::npos)
        result.replace(at, 2, argument);
    if (result.size() > kMaxFormattedBytes) {
        // result[cut] is the first byte dropped, so cut moves back while that is a UTF-8
        // continuation byte. A three-byte character starting at 2046 goes whole, leaving 2046
        // bytes.
        size_t cut = kMaxFormattedBytes;
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
        result.resize(cut);
    }
    return result;
}

void InstallAppStrings() {
    SetStringLoader(&LoadAppString);
}

}  // namespace tovi
