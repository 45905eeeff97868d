/*
 * Serves the compiled-in GResource bundle: its icon folder is handed to GTK's icon theme, and its
 * data files are copied out through Lookup.
 */
#include "app/resources.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

extern "C" GResource* tovi_viewer_get_resource(void);

namespace tovi {
namespace {
constexpr const char* kIconPath = "/org/tovilane/viewer/icons";
}  // namespace

void InstallViewerResources() {
    static bool installed = false;
    // Naming the bundle keeps its object (and its registration) in the program.
    if (installed || !tovi_viewer_get_resource()) return;
    // Set only once the bundle was obtained, so a call that got none leaves a later call free to
    // try again.
    installed = true;
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_default(), kIconPath);
    gtk_window_set_default_icon_name(kAppIconName);
}

bool HasAppIcon() {
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppIconName) != FALSE;
}

namespace {

// Returns a copy, which lets the GBytes reference be dropped here. A path the bundle lacks gives
// an empty vector, just as an empty file does.
std::vector<uint8_t> Lookup(const char* path) {
    GBytes* bytes = g_resource_lookup_data(tovi_viewer_get_resource(), path,
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    std::vector<uint8_t> out(data, data + size);
    g_bytes_unref(bytes);
    return out;
}

}  // namespace

std::vector<uint8_t> BundledThemeTable() {
    return Lookup("/org/tovilane/viewer/THEMETABLE");
}

std::string BundledStringTable() {
    const std::vector<uint8_t> bytes = Lookup("/org/tovilane/viewer/strings.txt");
    return {bytes.begin(), bytes.end()};
}

}  // namespace tovi
