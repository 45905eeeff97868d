// Standard MIDI Files and scrambled files, read from a scratch file and,
// when they load, written back and read again. First byte odd: the rest is
// a scrambled file; even: a plain one.
#include <vector>

#include "foundation/scramble.h"
#include "fuzz/fuzz_support.h"
#include "midi/midi_data.h"
#include "midi/stream.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool scrambled = data[0] & 1;
    const std::string path = fuzz::Scratch() + (scrambled ? "/file.mi_" : "/file.mid");
    fuzz::WriteWhole(path, data + 1, size - 1);

    CToviMIDIData tovi;
    CMIDIData plain;
    CMIDIData& loaded = scrambled ? static_cast<CMIDIData&>(tovi) : plain;
    if (!loaded.LoadFile(path)) return 0;
    int64_t events = 0;
    for (int t = 0; t < loaded.GetTrackCount(); ++t) events += loaded.GetTrack(t)->GetEventCount();

    BufferByteStream written;
    if (!loaded.Write(written)) return 0;  // some readable files have no writable form
    CMIDIData again;
    if (!again.LoadMemory(written.Bytes().data(), written.Bytes().size()))
        fuzz::Broken("a file we wrote does not read back");
    if (again.GetTrackCount() != loaded.GetTrackCount())
        fuzz::Broken("a file we wrote reads back with another track count");
    (void)events;
    return 0;
}
