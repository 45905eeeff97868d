// Loudness of a rendered performance, measured with libebur128 (ITU-R
// BS.1770 / EBU R128): the mix's integrated loudness and true peak, and how
// far the voice sits above the accompaniment while it sings (median over
// 100 ms steps of short-term loudness where the voice sounds).
//
//   tovi-loudness MIX.wav [VOICE.wav ACCOMPANIMENT.wav]
//
// A mono file counts as the same signal on both loudspeakers, which is how
// the voice is mixed.
#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Measure {
    double integratedLufs = -HUGE_VAL;
    double truePeakDbtp = -HUGE_VAL;
    std::vector<double> shortTermLufs;  // every 100 ms
};

bool MeasureFile(const char* path, Measure& out) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(static_cast<unsigned>(info.channels),
                     static_cast<unsigned long>(info.samplerate),
                     EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    if (info.channels == 1) ebur128_set_channel(state.get(), 0, EBUR128_DUAL_MONO);
    const size_t step = static_cast<size_t>(info.samplerate) / 10;
    std::vector<float> block(step * static_cast<size_t>(info.channels));
    for (;;) {
        const sf_count_t n = sf_readf_float(file, block.data(), static_cast<sf_count_t>(step));
        if (n <= 0) break;
        ebur128_add_frames_float(state.get(), block.data(), static_cast<size_t>(n));
        double st = -HUGE_VAL;
        ebur128_loudness_shortterm(state.get(), &st);
        out.shortTermLufs.push_back(st);
    }
    sf_close(file);
    ebur128_loudness_global(state.get(), &out.integratedLufs);
    double peak = 0.0;
    for (int c = 0; c < info.channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(state.get(), static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    out.truePeakDbtp = 20.0 * std::log10(std::max(peak, 1e-12));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s MIX.wav [VOICE.wav ACCOMPANIMENT.wav]\n", argv[0]);
        return 2;
    }
    Measure mix;
    if (!MeasureFile(argv[1], mix)) return 1;
    std::printf("integrated %.1f LUFS  true peak %.2f dBTP", mix.integratedLufs, mix.truePeakDbtp);
    if (argc == 4) {
        Measure voice, accompaniment;
        if (!MeasureFile(argv[2], voice) || !MeasureFile(argv[3], accompaniment)) return 1;
        std::vector<double> differences;
        const size_t n = std::min(voice.shortTermLufs.size(), accompaniment.shortTermLufs.size());
        // Sung: the voice within 15 LU of its own integrated loudness.
        for (size_t i = 30; i < n; ++i)
            if (voice.shortTermLufs[i] > voice.integratedLufs - 15.0 &&
                std::isfinite(accompaniment.shortTermLufs[i]))
                differences.push_back(voice.shortTermLufs[i] - accompaniment.shortTermLufs[i]);
        std::sort(differences.begin(), differences.end());
        const double median = differences.empty() ? NAN : differences[differences.size() / 2];
        std::printf(
            "  voice %.1f LUFS  accompaniment %.1f LUFS  voice - accompaniment while sung %.1f LU",
            voice.integratedLufs, accompaniment.integratedLufs, median);
    }
    std::printf("\n");
    return 0;
}
