/*
 * Reads option letters from argv one per call: cluster_ points at the unread letters of the
 * current argument and next_ at the argument after it, so "-ab" gives 'a' and then 'b'.
 */
#include "app/option_parser.h"

#include <cstring>

namespace tovi {

bool OptionParser::IsOption(const char* arg) {
    if (!arg) return false;
    if (arg[0] == '-') return true;
    // Every other "/" argument is an absolute path.
    return std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "/h") == 0 ||
           std::strcmp(arg, "/H") == 0;
}

int OptionParser::Next() {
    argument_ = nullptr;
    if (!cluster_ || !*cluster_) {
        if (next_ >= argc_) return -1;
        const char* arg = argv_[next_++];
        if (!IsOption(arg)) {
            // Gives the argument back, so NextIndex() names the first one that is no option.
            --next_;
            return -1;
        }
        if (std::strcmp(arg, "-") == 0 || std::strcmp(arg, "--") == 0) return -1;
        cluster_ = arg + 1;
    }
    const char letter = *cluster_++;
    const size_t at = letter == ':' ? std::string::npos : letters_.find(letter);
    if (letter == '\0' || at == std::string::npos) return reportErrors_ ? '?' : letter;
    // With "o:" in letters_, "-ofile" yields "file" from the same argument and "-o file" takes the
    // following one.
    if (at + 1 < letters_.size() && letters_[at + 1] == ':') {
        if (*cluster_) {
            argument_ = cluster_;
        } else if (next_ < argc_) {
            argument_ = argv_[next_++];
        } else {
            cluster_ = nullptr;
            return reportErrors_ ? '?' : letter;
        }
        cluster_ = nullptr;
    }
    return static_cast<unsigned char>(letter);
}

}  // namespace tovi
