// The language of the interface: Japanese (the program's own texts, which
// are the message ids) or English, from the catalogues built from po/.
// The "Language" setting ("ja" or "en") forces one; otherwise the locale
// decides as gettext does (LANGUAGE over LC_ALL, LC_MESSAGES, LANG), and
// whatever is neither English nor Japanese, the C locale included, shows
// Japanese. Main-loop thread only.
#pragma once

#include <string>
#include <string_view>

namespace tovi {

inline constexpr const char* kTextDomain = "tovilane-viewer";

enum class UiLanguage { kJapanese, kEnglish };

// The choice itself, from the setting and the four variables (null when unset).
UiLanguage ChooseUiLanguage(std::string_view setting, const char* language, const char* lcAll,
                            const char* lcMessages, const char* lang);

// Chooses from ToviEnv() and the environment and points gettext at the
// catalogues. English sets LANGUAGE (so GTK's own texts follow) and lifts
// a C message locale to C.UTF-8, where LANGUAGE is honoured. Call it again
// after gtk_init, which resets the locale.
UiLanguage ApplyUiLanguage();
// The same with `setting` standing in for the stored "Language".
UiLanguage ApplyUiLanguage(std::string_view setting);
UiLanguage CurrentUiLanguage();

// The text for `japanese` in the interface's language.
const char* Tr(const char* japanese);
std::string Tr(const std::string& japanese);

}  // namespace tovi
