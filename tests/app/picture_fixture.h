// Scrambled picture files written in code, for image folders under test.
#pragma once

#include <string>

namespace tovi::testing {

// A small PNG of one colour with `label` on it, scrambled as ".pn_".
void WritePicture(const std::string& path, double r, double g, double b,
                  const std::string& label = "");

// A whole image folder below `imageFolder`: every background, every stage
// and picture folder the theme table can name, the pictures typed by name
// (x_a, x_b). Returns false when a file cannot be written.
bool WriteImageKit(const std::string& imageFolder);

}  // namespace tovi::testing
