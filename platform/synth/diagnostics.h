// FluidSynth (and libinstpatch beneath it) report problems through log
// functions that print by default. These are routed here instead: warnings
// and errors are kept per thread, so the thread that loads a collection can
// put the library's own words into its error text.
#pragma once

#include <string>

namespace tovi::synth {

// Installs the log functions once per process; idempotent.
void InstallDiagnostics();

// While one lives, GLib messages of this thread (from libinstpatch, which
// FluidSynth tries on collections its own loader refuses) are collected
// too; outside it they reach GLib's handler as before.
class DiagnosticsCapture {
  public:
    DiagnosticsCapture();
    ~DiagnosticsCapture();
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;
};

// Drops what this thread has collected so far.
void ClearDiagnostics();

// What this thread has collected since the last clear, joined with "; ",
// and clears it.
std::string TakeDiagnostics();

}  // namespace tovi::synth
