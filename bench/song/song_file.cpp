// Opening a song file that is already blank and in the page cache: read,
// verify the digest, copy the record (the file stage of every open).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "platform/settings/tovi_env.h"
#include "record/song_file.h"

namespace {

// Times reading one song file back and, separately, computing the digest of an empty record held
// in memory. The file is prepared once before the timed loop, so writing it is not measured and
// later passes read the same path again.
void BM_ReadCachedSongFile(benchmark::State& state) {
    char folder[] = "/tmp/tovi-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/song.enka";
    tovi::USongData record = tovi::MakeEmptySongRecord();
    record.tempo = 72;
    record.phraseCount = 10;
    // Must come before the write, so that the file on disk already holds the blanked record.
    tovi::BlankPersonalData(record);
    if (!tovi::WriteSongFile(path, tovi::kDefaultDigestSalt, record)) {
        state.SkipWithError("cannot write the song file");
        return;
    }
    for (auto _ : state) {
        tovi::USongData loaded;
        int32_t code = 0;
        if (!tovi::ReadSongFile(path, tovi::kDefaultDigestSalt, true, loaded, code))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(loaded);
    }
    // The file goes first, because rmdir removes nothing but an empty folder.
    unlink(path.c_str());
    rmdir(folder);
}
BENCHMARK(BM_ReadCachedSongFile);

void BM_ComputeSongDigest(benchmark::State& state) {
    // The record is made outside the loop, so the digest alone is timed.
    const tovi::USongData record = tovi::MakeEmptySongRecord();
    tovi::SongDigest digest;
    for (auto _ : state) {
        tovi::ComputeSongDigest(tovi::kDefaultDigestSalt, tovi::RecordBytes(record),
                                tovi::kSongRecordSize, digest);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_ComputeSongDigest);

}  // namespace
