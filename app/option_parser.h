// The classic single-letter option scanner, as one object instead of
// process-wide state: "-x" clusters, "-" and "--" end the options and are
// consumed. Of the "/" forms only "/?", "/h" and "/H" are options: any other
// argument that begins with "/" is an absolute path.
#pragma once

#include <string>

namespace tovi {

class OptionParser {
  public:
    OptionParser(int argc, const char* const* argv, std::string letters, bool reportErrors = true)
        : argc_(argc), argv_(argv), letters_(std::move(letters)), reportErrors_(reportErrors) {}

    // The next option letter, '?' for an unknown one (with error reporting
    // on), or -1 when the options end.
    int Next();
    int NextIndex() const { return next_; }
    // Whether the scan would take `arg` as an option cluster.
    static bool IsOption(const char* arg);
    const char* Argument() const { return argument_; }

  private:
    int argc_;
    const char* const* argv_;
    std::string letters_;
    bool reportErrors_;
    int next_ = 1;
    const char* cluster_ = nullptr;
    const char* argument_ = nullptr;
};

}  // namespace tovi
