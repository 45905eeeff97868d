/*
 * Keeps one process-wide loader pointer, with no lock around it, and forwards lookups to it.
 */
#include "foundation/string_table.h"

namespace tovi {
namespace {
StringLoader g_loader = nullptr;
}  // namespace

void SetStringLoader(StringLoader loader) {
    g_loader = loader;
}

std::string LoadStringById(unsigned id) {
    return g_loader ? g_loader(id) : std::string();
}

}  // namespace tovi
