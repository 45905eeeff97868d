// FluidSynth (and libinstpatch beneath it) report problems through log
// functions that print by default. These are routed here instead: warnings
// and errors are kept per thread, so the thread that loads a collection can
// put the library's own words into its error text.
#pragma once

#include <string>

namespace tovi::synth {

// Installs the log functions once per process; idempotent.
void InstallDiagnostics();

// Drops what this thread has collected so far.
void ClearDiagnostics();

// What this thread has collected since the last clear, joined with "; ",
// and clears it.
std::string TakeDiagnostics();

}  // namespace tovi::synth
