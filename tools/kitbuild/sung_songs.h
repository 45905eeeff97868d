// Songs as the player assembles them from a built music folder: whether the
// vocal score gives every sung mora its marker, and the songs the kit check
// composes to find out for every way a verse can open.
#pragma once

#include <string>
#include <vector>

#include "song/song_record.h"

namespace tovi::kit {

// Builds the song's scores from `musicFolder` (a data folder or its music
// folder) and follows the vocal score phrase by phrase. Empty when every
// mora of the lyrics has its marker; otherwise one line naming the first
// phrase whose melody gives fewer markers than the phrase has morae (a
// melody that starts a bar early at the very start of a verse body loses
// the notes of that bar), or why the scores do not build.
std::string FindUnsungMora(const USongData& record, const std::string& musicFolder);

// For every template and chord style of the folder, songs of two verses
// whose verses open with each A1 melody in turn, composed and assembled;
// one line per song that leaves a mora without its marker.
std::vector<std::string> CheckComposedSongs(const std::string& musicFolder);

}  // namespace tovi::kit
