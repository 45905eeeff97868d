/*
 * Converts a song's scores to General MIDI and saves them as three files, ending with a
 * CommandError at the first step that fails.
 */
#include "cli/gm_scores.h"

#include <string>
#include <system_error>

#include "cli/command.h"
#include "score/gm_export.h"
#include "voice/vocal_generator.h"

namespace cli {

void WriteGmScores(const tovi::CSongScores& scores, const std::filesystem::path& folder) {
    // The melody sounds where our voice sings it.
    tovi::Result<tovi::GmScores> gm =
        tovi::MakeGmScores(scores, tovi::CVocalGenerator::kTranspositionSemitones);
    if (!gm) throw CommandError("General MIDI: " + gm.error().message);
    std::error_code error;
    // An existing folder sets no error, so a second run into the same place goes on.
    std::filesystem::create_directories(folder, error);
    if (error)
        throw CommandError("scores: cannot create " + folder.string() + ": " + error.message());
    // The table borrows its pointers from gm, which must live until the loop ends.
    const struct {
        const char* name;
        tovi::CMIDIData* score;
    } files[] = {{"accompaniment.mid", gm->accompaniment.get()},
                 {"guitar.mid", gm->guitar.get()},
                 {"vocal.mid", gm->vocal.get()}};
    // A failed save ends the loop; files saved earlier in table order stay in the folder.
    for (const auto& file : files) {
        const std::filesystem::path path = folder / file.name;
        if (!file.score->SaveFile(path.string()))
            throw CommandError("scores: cannot write " + path.string() + ": " +
                               file.score->GetLastError());
    }
}

}  // namespace cli
