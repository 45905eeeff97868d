// Rule, template and component files and the kit check. A scratch copy of
// the kit's music folder has one file replaced by the input (its first two
// bytes choose which, the rest is the new content); then the folder is
// checked and indexed, and a sample song is built from it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "compose/kit_check.h"
#include "compose/song_compose.h"
#include "fuzz/fuzz_support.h"
#include "platform/settings/tovi_env.h"
#include "song/song_object.h"

using namespace tovi;
namespace fs = std::filesystem;

namespace {

struct Kit {
    std::string music, song;
    std::vector<std::string> files;               // under `music`, sorted
    std::map<std::string, std::string> original;  // their bytes
};

const Kit& TheKit() {
    static const Kit kit = [] {
        Kit k;
        k.music = fuzz::Scratch() + "/music";
        fs::copy(fuzz::DataDir() + "/music", k.music, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(k.music))
            if (entry.is_regular_file()) k.files.push_back(entry.path().string());
        std::sort(k.files.begin(), k.files.end());
        for (const std::string& file : k.files) {
            std::ifstream in(file, std::ios::binary);
            k.original[file] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        k.song = fuzz::Scratch() + "/sample.enka";
        fs::copy_file(fuzz::DataDir() + "/sample/sakaba.enka", k.song,
                      fs::copy_options::overwrite_existing);
        if (k.files.empty()) fuzz::Broken("the data kit has no music folder");
        return k;
    }();
    return kit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Kit& kit = TheKit();
    const std::string& file = kit.files[((data[0] << 8) | data[1]) % kit.files.size()];
    fuzz::WriteWhole(file, data + 2, size - 2);

    const kit::MusicModel model = kit::LoadMusicFolder(kit.music);
    (void)kit::CheckMusic(model);
    (void)kit::IndexMusicFolder(kit.music);
    {
        CUSongDataX song(fuzz::KitEngine());
        if (song.Load(kit.song, true, {kit.music, std::string(kDefaultDigestSalt)}) &&
            !song.GetVocalGenerator())
            fuzz::Broken("a loaded song has no voice");
    }

    const std::string& before = kit.original.at(file);
    fuzz::WriteWhole(file, reinterpret_cast<const uint8_t*>(before.data()), before.size());
    return 0;
}
