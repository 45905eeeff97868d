// tovi-vsdbuild: records our recording script with our own singer and writes
// the voice dictionary, then reads the file back and checks that its index
// tables cover every context the vocal generator can produce.
//
//   tovi-vsdbuild --out data/dic/pelund006b.vsd [--encoding 0|1|3]
//                 [--script FILE] [--wav-dir DIR] [--jobs N]

#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tools/vsdbuild/recording_script.h"
#include "tools/vsdbuild/singer.h"
#include "tools/vsdbuild/vsd_reader.h"
#include "tools/vsdbuild/vsd_writer.h"

namespace {

using namespace tovi::vsd;

// Gives back the exit status 1, so main can report an error and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "tovi-vsdbuild: %s\n", message.c_str());
    return 1;
}

// False when the file cannot be opened or fewer samples were taken than the unit holds; the file
// is mono, so one sample is one frame.
bool WriteWav(const std::string& path, const UnitDescription& unit, uint32_t rateHz) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rateHz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t n =
        sf_write_short(f, unit.samples.data(), static_cast<sf_count_t>(unit.samples.size()));
    // Closed before the count is compared, so a short write releases the handle too.
    sf_close(f);
    return n == static_cast<sf_count_t>(unit.samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Build the voice dictionary from our own source-filter singer"};
    std::string out, scriptPath, wavDir;
    int encoding = 0;
    // hardware_concurrency may return 0 when the count is unknown; the outer max turns that into
    // one worker. Sixteen cores give 4, and only --jobs goes higher.
    unsigned jobs = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    double deemphasis = 0.9;
    app.add_option("--out", out, "dictionary file to write")->required();
    app.add_option("--encoding", encoding,
                   "sample encoding: 0 (16-bit), 1 (mu-law), 3 (pre-emphasised swapped mu-law)")
        ->check(CLI::IsMember({0, 1, 3}));
    app.add_option("--deemphasis", deemphasis, "de-emphasis coefficient for encoding 3")
        ->check(CLI::Range(0.0, 0.99));
    app.add_option("--script", scriptPath, "also write the recording script, one unit a line");
    app.add_option("--wav-dir", wavDir,
                   "also write every recorded unit as a WAV file, for listening");
    app.add_option("--jobs", jobs, "units recorded in parallel")->check(CLI::Range(1u, 64u));
    // The macro returns from main itself on a bad option or --help, so nothing below runs then.
    CLI11_PARSE(app, argc, argv);

    // Fail before the minutes of singing, not after them.
    const std::filesystem::path outFolder = std::filesystem::absolute(out).parent_path();
    // The path is made absolute first because a bare file name has an empty parent path; this way
    // it resolves to the current directory.
    if (!std::filesystem::is_directory(outFolder))
        return Fail("cannot write " + out + ": no folder " + outFolder.string());

    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::vector<uint8_t>> script = GenerateRecordingScript();
    if (!scriptPath.empty()) {
        std::ofstream f(scriptPath);
        for (const auto& unit : script) f << ScriptLine(unit) << '\n';
        // A stream stays failed once opening or writing has failed, so this test after the loop
        // also catches a path that could not be opened.
        if (!f) return Fail("cannot write " + scriptPath);
    }

    SingerOptions singer;
    // Worked out once before the workers start, so every unit is sung with the same gain and their
    // levels stay comparable.
    singer.gain = CalibrateGain(singer);
    DictionaryDescription d;
    d.sampleRateHz = singer.outputRateHz;
    d.encoding = static_cast<SampleEncoding>(encoding);
    // The coefficient becomes a 16-bit fraction: 0.9 × 65536 = 58982.4 is stored as 58982. The
    // option's limit of 0.99 gives 64881, which still fits; 1.0 would overflow to 0.
    d.deemphasis = encoding == 3 ? static_cast<uint16_t>(std::lround(deemphasis * 65536)) : 0;
    // Both vectors get their full size before any thread starts. Each worker then writes only the
    // slot of the unit it drew, so no lock is needed and nothing reallocates under another thread.
    d.units.resize(script.size());
    std::vector<std::string> errors(script.size());
    std::atomic<size_t> nextUnit{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            // The atomic increment hands each index to one worker only, and a worker that finishes
            // early simply draws the next. The counter ends past the script's size, once for each
            // worker that finds nothing left.
            for (size_t u = nextUnit++; u < script.size(); u = nextUnit++) {
                SingerOptions o = singer;
                // The seed comes from the unit's place in the script, not from the worker, so it
                // does not change with --jobs or with the order in which threads run.
                o.seed = static_cast<uint32_t>(u + 1);
                auto unit = SingUnit(script[u], o);
                if (unit.ok()) {
                    d.units[u] = std::move(unit).value();
                } else {
                    errors[u] = unit.error().message;
                }
            }
        });
    }
    // Joining makes the workers' writes visible here; units and errors must not be read before it.
    for (auto& w : workers) w.join();
    for (size_t u = 0; u < errors.size(); ++u) {
        // Errors are looked through in script order, so the lowest failing unit is reported,
        // whichever failed first in time.
        if (!errors[u].empty()) return Fail("unit " + std::to_string(u) + ": " + errors[u]);
    }
    if (!wavDir.empty()) {
        std::filesystem::create_directories(wavDir);
        for (size_t u = 0; u < d.units.size(); ++u) {
            char name[32];
            // Four padded digits keep the files in script order when sorted by name: unit 7
            // becomes unit-0007.wav.
            std::snprintf(name, sizeof name, "unit-%04zu.wav", u);
            if (!WriteWav((std::filesystem::path(wavDir) / name).string(), d.units[u],
                          d.sampleRateHz)) {
                return Fail("cannot write WAV files to " + wavDir);
            }
        }
    }

    auto image = BuildDictionaryImage(d);
    if (!image.ok()) return Fail(image.error().message);

    // Check what the engine will look up before the file replaces the old one.
    auto reader = DictionaryReader::Parse(image.value().bytes);
    if (!reader.ok()) return Fail("built dictionary does not read back: " + reader.error().message);
    const CoverageReport coverage =
        CheckCoverage(reader.value().Index(), reader.value().UnitPhonemes());
    if (!coverage.missing.empty() || coverage.worstExtensionRecords > kMaxExtensionRecords) {
        std::string what;
        // Names at most ten triples to keep the message readable; the count printed with them is
        // the full one.
        for (size_t i = 0; i < coverage.missing.size() && i < 10; ++i) {
            const Triple& t = coverage.missing[i];
            what += std::string(" (") + PhonemeNameOf(t.a) + " " + PhonemeNameOf(t.b) + " " +
                    PhonemeNameOf(t.c) + ")";
        }
        return Fail(std::to_string(coverage.missing.size()) + " required triples missing:" + what +
                    "; worst left extension " + std::to_string(coverage.worstExtensionRecords));
    }
    auto written = WriteImageFile(out, image.value().bytes);
    if (!written.ok()) return Fail(written.error().message);

    const DictionaryFigures& f = image.value().figures;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The required count fills both halves of the covered figure: a missing triple has already
    // ended the program above, so the two are equal here.
    std::printf(
        "tovi-vsdbuild: %s: %u units, %u entries, %.1f s of voice, %u lists, %u candidates "
        "(split %u), %llu bytes; %u/%u required triples covered, worst left extension %u; %.1f s\n",
        out.c_str(), f.unitCount, f.entryCount, f.waveSamples / double(d.sampleRateHz), f.listCount,
        f.candidateCount, f.split, static_cast<unsigned long long>(f.fileBytes),
        coverage.requiredCount, coverage.requiredCount, coverage.worstExtensionRecords, seconds);
    return 0;
}
