// Messages by number. The table itself belongs to the application, which
// installs its loader at start-up; below it, code that keeps an error text
// for later (CThread::SetErrorById) looks messages up here.
#pragma once

#include <string>

namespace tovi {

// Returns the text of message `id`, or an empty text when there is none.
using StringLoader = std::string (*)(unsigned id);

// Installed once, before any thread that looks messages up is started.
void SetStringLoader(StringLoader loader);
// The message's text, empty when no loader is installed or it has no such message.
std::string LoadStringById(unsigned id);

}  // namespace tovi
