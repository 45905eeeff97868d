// Synthesize: unit selection followed by command generation. Kept apart
// from the selection so that a program that only selects units (the
// dictionary check) does not pull in the prosody.
#include "engine/command_stream.h"
#include "engine/synthesis_core.h"

namespace tovi {

int32_t SynthesisCore::Synthesize(int32_t /*setting*/, const PhonemeSequence& sequence,
                                  int32_t* commandBytes) {
    if (commandStream == nullptr) return -5;
    const int32_t selected = SelectUnits(sequence);
    if (selected != 0) return selected;
    if (GenerateCommands() <= 0) {
        pitchHz.clear();
        frameCount = 0;
        return -5;
    }
    if (commandBytes != nullptr) *commandBytes = int32_t(commandStream->ByteCount());
    return 0;
}

}  // namespace tovi
