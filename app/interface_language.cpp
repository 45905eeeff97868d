#include "app/interface_language.h"

#include <libintl.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/settings/tovi_env.h"

namespace tovi {
namespace {

UiLanguage gLanguage = UiLanguage::kJapanese;

// "en" of "en_GB.UTF-8@euro"; empty for C and POSIX.
std::string_view LanguagePart(std::string_view name) {
    const size_t end = name.find_first_of("_.@");
    const std::string_view part = name.substr(0, end);
    return part == "C" || part == "POSIX" ? std::string_view() : part;
}

bool IsSet(const char* value) {
    return value && *value;
}

// The build tree keeps the catalogues beside its data; an installation in
// <prefix>/share/locale, beside <prefix>/share/tovilane.
std::string LocaleFolder() {
    namespace fs = std::filesystem;
    const fs::path installed = ToviEnv().GetInstalledPath();
    std::error_code error;
    if (fs::is_directory(installed / "locale", error)) return (installed / "locale").string();
    return (installed.parent_path() / "locale").string();
}

}  // namespace

UiLanguage ChooseUiLanguage(std::string_view setting, const char* language, const char* lcAll,
                            const char* lcMessages, const char* lang) {
    if (setting == "ja") return UiLanguage::kJapanese;
    if (setting == "en") return UiLanguage::kEnglish;
    const char* locale = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : lang;
    const std::string_view name = IsSet(locale) ? locale : "";
    // As gettext: LANGUAGE counts unless the locale is exactly C or POSIX,
    // and its first entry with a catalogue wins.
    if (IsSet(language) && !name.empty() && name != "C" && name != "POSIX") {
        std::string_view list = language;
        while (!list.empty()) {
            const size_t colon = list.find(':');
            const std::string_view part = LanguagePart(list.substr(0, colon));
            if (part == "ja") return UiLanguage::kJapanese;
            if (part == "en") return UiLanguage::kEnglish;
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    return LanguagePart(name) == "en" ? UiLanguage::kEnglish : UiLanguage::kJapanese;
}

UiLanguage ApplyUiLanguage() {
    return ApplyUiLanguage(ToviEnv().GetLanguage());
}

UiLanguage ApplyUiLanguage(std::string_view setting) {
    gLanguage = ChooseUiLanguage(setting, std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                 std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    bindtextdomain(kTextDomain, LocaleFolder().c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    const char* current = setlocale(LC_MESSAGES, nullptr);
    const bool cLocale =
        !current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0;
    if (gLanguage == UiLanguage::kEnglish) {
        setenv("LANGUAGE", "en", 1);
        if (cLocale) setlocale(LC_MESSAGES, "C.UTF-8");
    } else if (!cLocale) {
        // Whatever LANGUAGE listed, the catalogue chosen here is the one
        // looked in; GTK's own texts follow it too.
        setenv("LANGUAGE", "ja", 1);
    }
    // gettext keeps what it has looked up until the locale or the default
    // domain is set again; setting the same domain is enough.
    const std::string domain = textdomain(nullptr);
    textdomain(domain.c_str());
    return gLanguage;
}

UiLanguage CurrentUiLanguage() {
    return gLanguage;
}

const char* Tr(const char* japanese) {
    // gettext answers the empty id with the catalogue's header.
    if (!*japanese) return japanese;
    return dgettext(kTextDomain, japanese);
}

std::string Tr(const std::string& japanese) {
    return Tr(japanese.c_str());
}

}  // namespace tovi
