#include "tools/vsdbuild/recording_script.h"

#include <algorithm>
#include <array>

#include "engine/dictionary_format.h"

namespace tovi::vsd {
namespace {

constexpr uint8_t kVowels[] = {kPhA, kPhI, kPhU, kPhE, kPhO};
// Phonemes that can stand around a mora: a pause, the five vowels, N.
constexpr uint8_t kContexts[] = {kPhQ, kPhA, kPhI, kPhU, kPhE, kPhO, kPhN};
// Voiceless obstruents that take a geminate closure before them.
constexpr uint8_t kGeminable[] = {kPhK, kPhKY, kPhT, kPhP, kPhPY, kPhS, kPhSH, kPhCH, kPhTS};

// Bit set over all (a, b, c) of IDs 54..94.
class TripleSet {
  public:
    static size_t Key(uint8_t a, uint8_t b, uint8_t c) {
        return ((a - kPhQ) * 41u + (b - kPhQ)) * 41u + (c - kPhQ);
    }
    bool Has(uint8_t a, uint8_t b, uint8_t c) const { return bits_[Key(a, b, c)]; }
    void Set(uint8_t a, uint8_t b, uint8_t c, bool v) { bits_[Key(a, b, c)] = v; }

  private:
    std::vector<bool> bits_ = std::vector<bool>(41 * 41 * 41, false);
};

struct Token {
    std::vector<uint8_t> phonemes;
};

std::vector<Token> Tokens() {
    std::vector<Token> tokens;
    for (uint8_t v : kVowels) tokens.push_back({{v}});
    tokens.push_back({{kPhN}});
    tokens.push_back({{kPhQ}});
    for (auto [c, v] : MoraInventory()) tokens.push_back({{c, v}});
    for (auto [c, v] : MoraInventory()) {
        if (std::find(std::begin(kGeminable), std::end(kGeminable), c) != std::end(kGeminable)) {
            tokens.push_back({{kPhq, c, v}});
        }
    }
    return tokens;
}

// A token may follow the unit so far: no two pauses in a row, a closure only
// after a vowel.
bool Fits(const std::vector<uint8_t>& unit, const Token& t) {
    const uint8_t last = unit.back();
    if (t.phonemes[0] == kPhQ) return last != kPhQ;
    if (t.phonemes[0] == kPhq) return IsVowel(last);
    return true;
}

// Required triples newly covered by appending `t` to `unit`.
int Gain(const std::vector<uint8_t>& unit, const Token& t, const TripleSet& open) {
    uint8_t x = unit.size() >= 2 ? unit[unit.size() - 2] : 0, y = unit.back();
    int gain = 0;
    std::array<size_t, 3> seen{};
    int seenCount = 0;
    for (uint8_t z : t.phonemes) {
        if (x != 0 && open.Has(x, y, z)) {
            const size_t key = TripleSet::Key(x, y, z);
            if (std::find(seen.begin(), seen.begin() + seenCount, key) ==
                seen.begin() + seenCount) {
                seen[seenCount++] = key;
                ++gain;
            }
        }
        x = y;
        y = z;
    }
    return gain;
}

// Appends `t`, closing the triples it covers; `closed` (when given) receives
// them so that a trial append can be undone.
void Append(std::vector<uint8_t>& unit, const Token& t, TripleSet& open,
            std::vector<Triple>* closed = nullptr) {
    for (uint8_t z : t.phonemes) {
        if (unit.size() >= 2) {
            const uint8_t x = unit[unit.size() - 2], y = unit.back();
            if (closed && open.Has(x, y, z)) closed->push_back({x, y, z});
            open.Set(x, y, z, false);
        }
        unit.push_back(z);
    }
}

}  // namespace

const char* PhonemeNameOf(uint8_t id) {
    const char* name = IsPhonemeId(id) ? PhonemeName(id) : nullptr;
    return name ? name : "?";
}

std::string ScriptLine(const std::vector<uint8_t>& unit) {
    std::string line;
    for (uint8_t id : unit) {
        if (!line.empty()) line += ' ';
        line += PhonemeNameOf(id);
    }
    return line;
}

const std::vector<std::pair<uint8_t, uint8_t>>& MoraInventory() {
    // The consonant + vowel codes that the kana table produces.
    static const std::vector<std::pair<uint8_t, uint8_t>> moras = [] {
        struct Row {
            uint8_t consonant;
            const char* vowels;
        };
        const Row rows[] = {
            {kPhK, "AIUEO"},  {kPhKY, "AUEO"},  {kPhS, "AUEO"},   {kPhSH, "AIUEO"}, {kPhT, "AIUEO"},
            {kPhCH, "AIUEO"}, {kPhTS, "AIUEO"}, {kPhNn, "AIUEO"}, {kPhNY, "AUEO"},  {kPhH, "AIUEO"},
            {kPhHY, "AUEO"},  {kPhF, "AIEO"},   {kPhM, "AIUEO"},  {kPhMY, "AUEO"},  {kPhY, "AUO"},
            {kPhR, "AIUEO"},  {kPhRY, "AUEO"},  {kPhW, "AIEO"},   {kPhG, "AIUEO"},  {kPhGY, "AUEO"},
            {kPhJ, "AIUEO"},  {kPhD, "AIUEO"},  {kPhDY, "U"},     {kPhB, "AIUEO"},  {kPhBY, "AUEO"},
            {kPhP, "AIUEO"},  {kPhPY, "AUEO"},  {kPhZ, "AUEO"},
        };
        std::vector<std::pair<uint8_t, uint8_t>> out;
        for (const Row& r : rows) {
            for (const char* v = r.vowels; *v; ++v) {
                const uint8_t id = *v == 'A'   ? kPhA
                                   : *v == 'I' ? kPhI
                                   : *v == 'U' ? kPhU
                                   : *v == 'E' ? kPhE
                                               : kPhO;
                out.emplace_back(r.consonant, id);
            }
        }
        return out;
    }();
    return moras;
}

std::vector<Triple> RequiredTriples() {
    std::vector<Triple> out;
    for (auto [c, v] : MoraInventory()) {
        for (uint8_t x : kContexts) {
            out.push_back({x, c, v});
            out.push_back({c, v, x});
        }
        if (std::find(std::begin(kGeminable), std::end(kGeminable), c) != std::end(kGeminable)) {
            out.push_back({kPhq, c, v});
        }
    }
    for (uint8_t x : kContexts) {
        for (uint8_t y : kContexts) {
            for (uint8_t z : kContexts) {
                if ((x == kPhQ && y == kPhQ) || (y == kPhQ && z == kPhQ)) continue;
                out.push_back({x, y, z});
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::vector<uint8_t>> GenerateRecordingScript(const ScriptOptions& options) {
    const std::vector<Token> tokens = Tokens();
    TripleSet open;
    size_t remaining = 0;
    for (const Triple& t : RequiredTriples()) {
        open.Set(t.a, t.b, t.c, true);
        ++remaining;
    }
    auto countOpen = [&] {
        size_t n = 0;
        for (const Triple& t : RequiredTriples()) n += open.Has(t.a, t.b, t.c);
        return n;
    };

    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> unit = {kPhQ};
    while (remaining > 0) {
        // Greedy with one token of look-ahead: what this token covers, plus
        // most of what the best token after it would cover.
        int bestScore = 0;
        const Token* best = nullptr;
        for (const Token& t : tokens) {
            if (!Fits(unit, t)) continue;
            const int gain = Gain(unit, t, open);
            std::vector<Triple> closed;
            Append(unit, t, open, &closed);
            int ahead = 0;
            for (const Token& u : tokens) {
                if (Fits(unit, u)) ahead = std::max(ahead, Gain(unit, u, open));
            }
            unit.resize(unit.size() - t.phonemes.size());
            for (const Triple& c : closed) open.Set(c.a, c.b, c.c, true);
            const int score = 4 * gain + 3 * ahead;
            if (score > bestScore) {
                bestScore = score;
                best = &t;
            }
        }
        const bool full = unit.size() >= options.targetPhonemes;
        if (best == nullptr || full) {
            // Nothing in reach (or the unit is long enough): close the unit
            // and start the next one from a pause.
            if (unit.back() != kPhQ) Append(unit, Token{{kPhQ}}, open);
            if (unit.size() > 2) units.push_back(unit);
            remaining = countOpen();
            if (best == nullptr && unit.size() <= 2) {
                // Even a fresh unit reaches nothing within two tokens: what is
                // left are triples of pauses, vowels and N, which need three
                // (Q x y z). Record the first of them between pauses.
                for (const Triple& t : RequiredTriples()) {
                    if (!open.Has(t.a, t.b, t.c)) continue;
                    std::vector<uint8_t> built = {kPhQ};
                    for (uint8_t p : {t.a, t.b, t.c}) {
                        if (p != kPhQ || built.back() != kPhQ) Append(built, Token{{p}}, open);
                    }
                    if (built.back() != kPhQ) Append(built, Token{{kPhQ}}, open);
                    units.push_back(built);
                    break;
                }
                remaining = countOpen();
            }
            unit = {kPhQ};
            continue;
        }
        Append(unit, *best, open);
    }
    if (unit.size() > 1) {
        if (unit.back() != kPhQ) unit.push_back(kPhQ);
        units.push_back(unit);
    }
    return units;
}

CoverageReport CheckCoverage(const IndexReader& index,
                             const std::vector<std::vector<uint8_t>>& unitPhonemes) {
    CoverageReport report;
    const std::vector<Triple> required = RequiredTriples();
    report.requiredCount = static_cast<uint32_t>(required.size());
    for (const Triple& t : required) {
        const auto members = index.Triple(t.a, t.b, t.c);
        if (members.empty()) {
            report.missing.push_back(t);
            continue;
        }
        uint32_t records = 0;
        for (const ListMember& m : members) {
            if (m.unit >= unitPhonemes.size()) continue;
            const auto& p = unitPhonemes[m.unit];
            uint32_t reach = 0;  // the extension stops at a pause of the unit
            for (int e = m.entry; e > 0 && p[static_cast<size_t>(e)] != kPhQ; --e) ++reach;
            records += reach + 1;
        }
        if (records > report.worstExtensionRecords) {
            report.worstExtensionRecords = records;
            report.worstTriple = t;
        }
    }
    return report;
}

}  // namespace tovi::vsd
