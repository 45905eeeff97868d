// The resource bundle compiled into the viewer (viewer.gresource.xml): the
// application icon, the THEMETABLE bytes and the string table. The icon's
// functions belong to the main-loop thread; the data can be read anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovi {

inline constexpr const char* kAppIconName = "tovilane-viewer";

// Puts the bundled icon into GTK's icon theme and makes it every window's
// icon. Idempotent; needs an initialised GTK.
void InstallViewerResources();
// Whether GTK's icon theme finds the application icon.
bool HasAppIcon();
// The THEMETABLE bytes as bundled.
std::vector<uint8_t> BundledThemeTable();
// The string table's text as bundled.
std::string BundledStringTable();

}  // namespace tovi
