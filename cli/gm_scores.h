// Writing a song's scores in their General MIDI form (score/gm_export.h),
// for `scores --gm` and `render --mid DIR --gm`.
#pragma once

#include <filesystem>

namespace tovi {
class CSongScores;
}

namespace cli {

// accompaniment.mid, guitar.mid and vocal.mid in `folder` (created when
// missing), each file written whole or not at all. Throws CommandError
// before writing anything when the scores have no General MIDI form.
void WriteGmScores(const tovi::CSongScores& scores, const std::filesystem::path& folder);

}  // namespace cli
