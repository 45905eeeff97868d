/*
 * Chooses the recorded units that will voice a phoneme sequence and fills each record with its
 * source entry, pitch marks, join flags and gain. Init loads the dictionary's index tables first;
 * SelectUnits then copies the sequence, gathers candidate spans of recorded units, scores chains
 * of them by dynamic programming, walks the best chain back onto the records and evens out
 * loudness. The stages pass their results through shared members, mainly the candidate list, the
 * records and the phoneme string, so they work only in that order. Spans are half-open ranges of
 * record positions, and the candidate list must stay ordered by end position.
 */
#include "engine/synthesis_core.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/join_tables.h"

namespace tovi {
namespace {

constexpr int32_t kCandidateGrowth = 500;
constexpr uint16_t kRowBytes = VoiceDictionary::kPhonemeRowBytes;

// An index entry packs two fields: the kind says how to read the value, which is a member list
// number for a leaf and a row of the next table for a link.
uint16_t Kind(uint16_t entry) {
    return entry & vsd::kEntryKindMask;
}
uint16_t Value(uint16_t entry) {
    return entry & vsd::kEntryValueMask;
}

// Phonemes that start with silence or a closure: a voiced phoneme before one
// may fade out on its own last period.
bool StartsWithClosure(int id) {
    return id == kPhQ || (id >= kPhKY && id <= kPhPY) || (id >= kPhCH && id <= kPhQQ);
}

// Amplitude targets of the voiced phonemes 55..62 (A I U E O i u N).
float AmplitudeEstimate(int id, uint16_t amplitude) {
    // These two are only ever turned down: an amplitude of 800 gives 0.5, while anything below 400
    // gives 1. The early return also keeps a zero amplitude away from the division.
    if (id == kPhSmallI || id == kPhSmallU) return amplitude < 400 ? 1.0f : 400.0f / amplitude;
    float target = 0;
    switch (id) {
        case kPhA:
            target = 2470;
            break;
        case kPhI:
            target = 1775;
            break;
        case kPhU:
            target = 1700;
            break;
        case kPhE:
            target = 2000;
            break;
        case kPhO:
            target = 2200;
            break;
        default:
            target = 1975;
            break;  // N
    }
    // Zero would divide by zero, so it gets the cap directly. Otherwise the cap limits quiet
    // entries: A at 4940 gives 0.5, but A at 1000 gives 2.0 rather than 2.47.
    if (amplitude == 0) return 2.0f;
    return std::min(target / amplitude, 2.0f);
}

bool HasAmplitudeTarget(int id) {
    return id >= kPhA && id <= kPhN;
}

}  // namespace

// Returns false for a null or closed dictionary, unreadable index tables or lack of memory. The
// dictionary pointer is kept, not owned, and later stages read pitch marks and amplitudes through
// it, so it must stay open while this object is in use.
bool SynthesisCore::Init(const VoiceDictionary* dict, CommandStream* stream) {
    if (dict == nullptr || !dict->IsOpen()) return false;
    dictionary = dict;
    commandStream = stream;
    try {
        candidates.clear();
        candidates.reserve(kInitialCandidates);
        if (!dict->LoadIndexTables(index)) return false;
        // One row of kRowBytes per possible unit, so a phoneme is found by unit * kRowBytes +
        // entry. The zero fill makes bytes that are not written read as 0, the same value
        // UnitPhoneme gives outside the table.
        unitPhonemes.assign(size_t{vsd::kMaxUnits} * kRowBytes, 0);
        dict->FillUnitPhonemes(unitPhonemes.data(), vsd::kMaxUnits);
    } catch (const std::bad_alloc&) {
        index = IndexTables{};
        return false;
    }
    rate = static_cast<int32_t>(dict->SampleRateHz());
    // Samples in one 8 ms frame, with the fraction cut off: 22050 Hz gives 176, not 176.4.
    samplesPerFrame = static_cast<int32_t>(rate * 8 * 0.001);
    return true;
}

// Out-of-range units and entries give 0 instead of failing, which lets the searches probe one
// place before or after a unit without checking bounds themselves.
uint8_t SynthesisCore::UnitPhoneme(int32_t unit, int32_t entry) const {
    if (unit < 0 || unit >= int32_t(vsd::kMaxUnits) || entry < 0 || entry >= kRowBytes) return 0;
    if (unitPhonemes.empty()) return 0;
    return unitPhonemes[size_t(unit) * kRowBytes + size_t(entry)];
}

// Position recordCount is allowed and reads the terminating 0; other positions outside the
// sequence give 0 too, so callers may look ahead freely.
uint8_t SynthesisCore::Phoneme(int32_t position) const {
    return position >= 0 && position <= recordCount ? phonemeString[position] : 0;
}

// Returns 0, -5 for a sequence without frames, or -3 for one with more than kMaxRecords records.
// The counts are zeroed first and set only at the end, so a failed copy leaves an empty sequence
// rather than part of the previous one.
int32_t SynthesisCore::CopySequence(const PhonemeSequence& sequence) {
    records.clear();
    pitchHz.clear();
    frameCount = 0;
    recordCount = 0;
    if (sequence.FrameCount() <= 0) return -5;
    pitchHz.reserve(size_t(sequence.FrameCount()));
    for (const PhonemeRecord& source : sequence.Records()) {
        if (int32_t(records.size()) == kMaxRecords) {
            records.clear();
            pitchHz.clear();
            return -3;
        }
        PhonemeRecord copy;
        copy.samples = source.samples;
        copy.startFrame = source.startFrame;
        copy.endFrame = source.endFrame;
        copy.gain = source.gain;
        copy.phonemeId = source.phonemeId;
        records.push_back(std::move(copy));
        // The per-record pitch values are joined into one continuous curve, and frameCount is then
        // taken from what was really copied.
        pitchHz.insert(pitchHz.end(), source.pitchHz.begin(), source.pitchHz.end());
    }
    frameCount = int32_t(pitchHz.size());
    recordCount = int32_t(records.size());
    for (int32_t i = 0; i < recordCount; ++i) phonemeString[i] = records[i].phonemeId;
    phonemeString[recordCount] = 0;
    return 0;
}

// Returns 0 on success, -3 for too many records and -5 for other failures, including memory
// running out in any stage. With two records or fewer it also returns 0 but runs no search, so the
// records then carry no units.
int32_t SynthesisCore::SelectUnits(const PhonemeSequence& sequence) {
    try {
        const int32_t copied = CopySequence(sequence);
        if (copied != 0) return copied;
        outputTime = 0;
        if (recordCount <= 2) return 0;  // rendered as silence
        if (!SearchCandidates()) return -5;
        SearchPaths();
        if (!AssignUnits() || !ComputeGains()) return -5;
    } catch (const std::bad_alloc&) {
        return -5;
    }
    return 0;
}

// ---- Candidate search -------------------------------------------------------------

bool SynthesisCore::PushCandidate(const UnitCandidate& candidate) {
    // Capacity grows by a fixed step once two or fewer slots are free. Growth moves the elements,
    // so references into the list must not be held across a push.
    if (candidates.capacity() - candidates.size() <= 2) {
        candidates.reserve(candidates.capacity() + kCandidateGrowth);
    }
    candidates.push_back(candidate);
    return true;
}

// The first-level entry for the pair (a, b); nothing where the pair falls
// outside the columns of the table it addresses.
static uint16_t PairEntry(const IndexTables& index, int a, int b) {
    if (a >= kPhQ && a < vsd::kFirstConsonantId) {
        if (!IsPhonemeId(b)) return vsd::kEntryNothing;
        return index.Left(uint32_t(a - kPhQ), uint32_t(b - kPhQ));
    }
    if (a >= vsd::kFirstConsonantId && a <= kPhQQ) {
        if (b < vsd::kConsonantColumnBaseId ||
            b >= vsd::kConsonantColumnBaseId + vsd::kConsonantColumns)
            return vsd::kEntryNothing;
        return index.Consonant(uint32_t(a - vsd::kFirstConsonantId),
                               uint32_t(b - vsd::kConsonantColumnBaseId));
    }
    return vsd::kEntryNothing;
}

// Adds each recording in the list as a candidate for the two records p and p + 1. The scores start
// at the lowest value, which SearchPaths reads as not yet reachable.
bool SynthesisCore::AddListMembers(uint32_t list, int32_t p) {
    const auto [begin, end] = index.ListRange(list);
    for (uint32_t j = begin; j < end; ++j) {
        UnitCandidate c;
        c.unit = int16_t(index.unitNumbers[j]);
        c.entry = index.entryNumbers[j];
        c.back = -1;
        c.score = kLowestScore;
        c.start = uint16_t(p);
        c.end = uint16_t(p + 2);
        c.flags = 0;
        if (!PushCandidate(c)) return false;
    }
    // An empty list must leave the positions uncovered, so that later steps still look for
    // something to fill them.
    if (end > begin) covered_[p] = covered_[p + 1] = true;
    return true;
}

// Falls back to matching two phonemes only: it scans the whole row under the pair and takes its
// leaves whatever their third phoneme is. Finding nothing is not an error; the result is false
// only when a candidate could not be added.
bool SynthesisCore::AddPairCandidates(int32_t p) {
    if (p < 0 || p + 1 >= recordCount) return true;  // before the first record: nothing to look up
    const uint16_t entry = PairEntry(index, Phoneme(p), Phoneme(p + 1));
    if (Kind(entry) != vsd::kEntryLinkLeft) return true;
    const uint32_t row = Value(entry);
    for (uint32_t c = 0; c < vsd::kLeftColumns; ++c) {
        const uint16_t leaf = index.Left(row, c);
        if (Kind(leaf) == vsd::kEntryLeaf && !AddListMembers(Value(leaf), p)) return false;
    }
    return true;
}

// Looks up the list of recordings for the three phonemes at q. The first-level entry may already
// be the list, or it may name a row of either table in which the third phoneme picks the column.
// Returns false and leaves the list number alone when there is none.
bool SynthesisCore::FindTripleList(int32_t q, uint32_t& list) const {
    const int a = Phoneme(q), b = Phoneme(q + 1), c = Phoneme(q + 2);
    const uint16_t first = PairEntry(index, a, b);
    switch (Kind(first)) {
        case vsd::kEntryLeaf:
            list = Value(first);
            return true;
        case vsd::kEntryLinkLeft: {
            const uint32_t row = Value(first);
            const uint16_t second =
                IsPhonemeId(c) ? index.Left(row, uint32_t(c - kPhQ)) : vsd::kEntryNothing;
            if (Kind(second) == vsd::kEntryLeaf) {
                list = Value(second);
                return true;
            }
            if (Kind(second) != vsd::kEntryNothing) return false;
            // The two pauses stand in for each other at the end of a triple.
            uint16_t other = vsd::kEntryNothing;
            // Column 0 belongs to kPhQ because columns count from it, so a triple ending in kPhQQ
            // tries the kPhQ column and the other way round. This happens only when the exact
            // column is empty.
            if (c == kPhQQ) other = index.Left(row, 0);
            if (c == kPhQ) other = index.Left(row, kPhQQ - kPhQ);
            if (Kind(other) != vsd::kEntryLeaf) return false;
            list = Value(other);
            return true;
        }
        case vsd::kEntryLinkConsonant: {
            if (c < vsd::kConsonantColumnBaseId ||
                c >= vsd::kConsonantColumnBaseId + vsd::kConsonantColumns)
                return false;
            const uint16_t second =
                index.Consonant(Value(first), uint32_t(c - vsd::kConsonantColumnBaseId));
            if (Kind(second) != vsd::kEntryLeaf) return false;
            list = Value(second);
            return true;
        }
        default:
            return false;
    }
}

// Takes each recording of the triple at q and extends it leftwards for as long as the phonemes
// before it agree with the sequence, noting every depth on the way. Depth d covers records q - d
// to q + 2 and starts d entries earlier in the unit. Longer spans mean fewer joins later.
bool SynthesisCore::AddTripleCandidates(int32_t q) {
    uint32_t list = 0;
    if (!FindTripleList(q, list)) return true;

    struct Extension {
        uint32_t member;
        int32_t depth;
        uint8_t level;
    };
    std::vector<Extension> found;
    const auto [begin, end] = index.ListRange(list);
    const int c = Phoneme(q + 2);
    for (uint32_t j = begin; j < end; ++j) {
        const int32_t unit = index.unitNumbers[j];
        const int32_t e = index.entryNumbers[j];
        const bool rightMatch = IsPause(c) || Phoneme(q + 3) == UnitPhoneme(unit, e + 3);
        // The level adds 2 for matching left context and 1 for matching right context: 3 is both,
        // 2 left only, 1 right only and 0 neither.
        const uint8_t matched = rightMatch ? 3 : 2;
        const uint8_t unmatched = rightMatch ? 1 : 0;
        for (int32_t d = 0;; ++d) {
            // Reaching the limit fails the whole selection instead of searching with a cut-down
            // set.
            if (found.size() == vsd::kMaxExtensionRecords) return false;
            const int32_t x = q - d;
            // A pause at the same place in both ends the extension but counts as a full left
            // match, since the context before it no longer matters.
            if (Phoneme(x) == kPhQ && UnitPhoneme(unit, e - d) == kPhQ) {
                found.push_back({j, d, matched});
                break;
            }
            // No further left context on either side ends the extension too.
            const bool leftMatches =
                x >= 1 && e - d >= 1 && Phoneme(x - 1) == UnitPhoneme(unit, e - d - 1);
            if (!leftMatches) {
                found.push_back({j, d, unmatched});
                break;
            }
            found.push_back({j, d, matched});
        }
    }
    if (found.empty()) return true;

    int32_t deepest = 0;
    for (const Extension& x : found) deepest = std::max(deepest, x.depth);
    std::vector<uint8_t> best(size_t(deepest) + 1, 0);
    for (const Extension& x : found) best[x.depth] = std::max(best[x.depth], x.level);
    // Grouping by depth puts candidates with equal spans next to each other, which
    // CompactCandidates depends on; the stable sort keeps list order within a depth.
    std::stable_sort(found.begin(), found.end(),
                     [](const Extension& l, const Extension& r) { return l.depth < r.depth; });

    for (const Extension& x : found) {
        const int32_t d = x.depth;
        // Keeps the five shallowest and five deepest depths: with a deepest of 12, depths 0 to 4
        // and 8 to 12 stay and 5 to 7 go.
        if (!(d < 5 || d > deepest - 5)) continue;
        const uint8_t m = best[d];
        // Context is judged per depth. If some recording there matches on both sides, only such
        // ones pass; if the best is 1 or 2, only level 0 is dropped; if all are 0, all pass.
        const bool pass = m == 0 ? true : (m == 3 ? x.level == 3 : x.level > 0);
        if (!pass) continue;
        UnitCandidate cand;
        cand.unit = int16_t(index.unitNumbers[x.member]);
        cand.entry = uint8_t(index.entryNumbers[x.member] - d);
        cand.back = -1;
        cand.score = kLowestScore;
        cand.start = uint16_t(q - d);
        cand.end = uint16_t(q + 3);
        cand.flags = uint8_t(x.level * 4);
        if (!PushCandidate(cand)) return false;
        for (int32_t p = q - d; p <= q + 2; ++p) covered_[p] = true;
    }
    return true;
}

// Thins an oversized list to the first candidate of each run with the same start and end. The lead
// stays at index 0 and the closing candidate survives because its empty span differs from the one
// before it.
void SynthesisCore::CompactCandidates() {
    EngineVector<UnitCandidate> kept;
    kept.reserve(candidates.size());
    kept.push_back(candidates[0]);
    for (size_t i = 1; i < candidates.size(); ++i) {
        const UnitCandidate& before = candidates[i - 1];
        if (candidates[i].start != before.start || candidates[i].end != before.end) {
            kept.push_back(candidates[i]);
        }
    }
    candidates.swap(kept);
}

// Builds the list between two artificial pauses: a lead with score 0, where chains begin, and a
// closing one at r, where they end. With 5 records i runs from -1 to 1, so triples are tried at 0,
// 1 and 2.
bool SynthesisCore::SearchCandidates() {
    std::fill(std::begin(covered_), std::end(covered_), false);
    candidates.clear();
    UnitCandidate lead;
    lead.unit = -1;
    lead.back = -1;
    lead.score = 0;
    candidates.push_back(lead);

    const int32_t r = recordCount;
    const int32_t lastI = r == 3 ? -1 : r - 4;
    for (int32_t i = -1; i <= lastI; ++i) {
        // Pairs are tried only where no earlier candidate covers i. Earlier candidates then end at
        // i or before, so adding pairs here keeps the list ordered by end, which the index in
        // SearchPaths needs.
        if (i >= 0 && !covered_[i]) {
            int32_t p = i;
            const int s = Phoneme(i);
            // A phoneme below kFirstConsonantId is paired with the one before it, unless it is a
            // kPhQ followed by another such phoneme; the rest are paired with the one after.
            if (s < vsd::kFirstConsonantId &&
                !(s == kPhQ && Phoneme(i + 1) < vsd::kFirstConsonantId)) {
                p = i - 1;
            }
            if (!AddPairCandidates(p)) return false;
        }
        const int c = Phoneme(i + 3);
        if ((c < vsd::kFirstConsonantId || c == kPhQQ) && !AddTripleCandidates(i + 1)) return false;
    }
    UnitCandidate last;
    last.unit = -1;
    last.back = -1;
    last.score = kLowestScore;
    last.start = last.end = uint16_t(r);
    PushCandidate(last);
    if (int32_t(candidates.size()) > kInitialCandidates) CompactCandidates();
    return true;
}

// ---- Path search ---------------------------------------------------------------------

void SynthesisCore::SearchPaths() {
    const int32_t n = int32_t(candidates.size());
    const int32_t r = recordCount;
    // first[P]: where the run of candidates that ends at P begins in the list.
    std::vector<int32_t> first(size_t(r) + 2, n);
    first[candidates[0].end] = 0;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t end = candidates[i].end, before = candidates[i - 1].end;
        if (end == before) continue;
        // Ends that no candidate has point to the next later run: after ends 3 and 6, positions 4,
        // 5 and 6 all lead to the run ending at 6.
        for (int32_t p = before + 1; p <= end; ++p) first[p] = i;
        first[end] = i;
    }

    for (int32_t i = 1; i < n; ++i) {
        UnitCandidate& c = candidates[i];
        while (true) {
            const bool pause = c.unit < 0;
            const int32_t length = pause ? 0 : uint8_t(c.end - c.start);
            int before = kPhQ, head = kPhQ, second = kPhQ;
            if (!pause) {
                before = c.entry == 0 ? int(kPhQ) : UnitPhoneme(c.unit, c.entry - 1);
                head = UnitPhoneme(c.unit, c.entry);
                second = UnitPhoneme(c.unit, c.entry + 1);
            }
            // Charges for distance from a length of 28, so short spans cost more: length 3 gives 2
            // * 25 * 25 = 1250 and length 5 gives 1058, both weighted by 50 below.
            const int64_t lengthCost = 2 * int64_t(length - 28) * (length - 28);
            int64_t best = kLowestScore;
            int32_t back = -1;
            bool shared = false;
            for (int32_t j = c.start <= r ? first[c.start] : n;
                 j < i && candidates[j].end <= c.start + 1; ++j) {
                const UnitCandidate& p = candidates[j];
                // A predecessor that no chain reaches cannot carry one on.
                if (p.score == kLowestScore) continue;
                int last = kPhQ, beforeLast = kPhQ, after = kPhQ;
                if (p.unit >= 0) {
                    const int32_t pl = p.end - p.start;
                    last = UnitPhoneme(p.unit, p.entry + pl - 1);
                    beforeLast = UnitPhoneme(p.unit, p.entry + pl - 2);
                    after = UnitPhoneme(p.unit, p.entry + pl);
                }
                if (p.end == c.start) {
                    int32_t f = 0;
                    if (!pause) f = EndToStartJoinCost(head, before, last, after);
                    const int64_t score = int64_t(p.score) + 50 * (f - lengthCost);
                    if (score > best) best = score, back = j, shared = false;
                }
                // The spans overlap by one record, which is allowed only if both units hold the
                // same phoneme there.
                if (p.end == c.start + 1 && head == last) {
                    int32_t f = 0;
                    if (!pause) f = SharedPhonemeJoinCost(head, before, second, beforeLast, after);
                    const int64_t score = int64_t(p.score) + 50 * (f - lengthCost);
                    if (score > best) best = score, back = j, shared = true;
                }
            }
            if (back >= 0) {
                // The clamp keeps the sum within 32 bits and one above kLowestScore, which is
                // reserved for candidates that no chain reaches.
                c.score = int32_t(std::max<int64_t>(best, int64_t(kLowestScore) + 1));
                c.back = int16_t(back);
                // The flag tells the assignment how this candidate joins the
                // chain, so it follows the join that won.
                c.flags = uint8_t(shared ? (c.flags | kCandidateJoinShared)
                                         : (c.flags & ~kCandidateJoinShared));
                break;
            }
            // No predecessor: try the candidate one position shorter on the left.
            // One that shrinks to nothing stays out of every chain.
            if (c.start + 1 >= c.end || c.entry == 255) break;
            // Only the start moves, together with its unit entry, so the remaining records keep
            // their entries and the index by end stays valid.
            ++c.start;
            ++c.entry;
        }
    }
}

// ---- Assignment ---------------------------------------------------------------------

bool SynthesisCore::AssignUnits() {
    struct Step {
        int32_t unit, startEntry, endEntry;
        bool shared;
    };
    std::vector<Step> steps;
    const int32_t last = int32_t(candidates.size()) - 1;
    if (candidates[last].back < 0) return false;
    candidates[last].flags |= kCandidateOnChain;
    for (int32_t k = candidates[last].back; k != 0;) {
        if (k < 0) return false;
        UnitCandidate& c = candidates[k];
        c.flags |= kCandidateOnChain;
        steps.push_back(
            {c.unit, c.entry, c.entry + (c.end - c.start), (c.flags & kCandidateJoinShared) != 0});
        k = c.back;
    }
    candidates[0].flags |= kCandidateOnChain;
    if (steps.empty()) return false;
    // The links run from end to start, so the steps are turned round to match the order of the
    // records.
    std::reverse(steps.begin(), steps.end());

    auto describe = [&](UnitDescriptor& d, int32_t unit, int32_t entry) {
        d.unit = unit;
        d.entry = entry;
        const auto data = dictionary->UnitEntry(uint32_t(unit), uint32_t(entry));
        return data && dictionary->ReadPitchMarks(data->pitchMarkOffset, d.marks);
    };

    size_t step = 0;
    int32_t counter = steps[0].startEntry;
    bool pendingCheck = false;
    for (int32_t r = 0; r < recordCount; ++r) {
        if (step >= steps.size()) return false;
        PhonemeRecord& rec = records[r];
        if (!describe(rec.first, steps[step].unit, counter)) return false;
        ++counter;
        // The previous record ended its unit without sharing, so the neighbouring marks decide the
        // join. Two 'W' marks join both sides; a vowel or kPhN before a closure marks only its own
        // end, and only if its unit did not itself continue into a closure.
        if (pendingCheck) {
            PhonemeRecord& prev = records[r - 1];
            if (!prev.first.marks.empty() && !rec.first.marks.empty()) {
                const char lastMark = prev.first.marks.back().letter;
                const char firstMark = rec.first.marks.front().letter;
                if (lastMark == 'W' && firstMark == 'W') {
                    prev.endsJoined = rec.startsJoined = true;
                } else if (lastMark == 'W' && (firstMark == 'Q' || firstMark == 'P') &&
                           (IsVowel(prev.phonemeId) || prev.phonemeId == kPhN) &&
                           StartsWithClosure(rec.phonemeId) &&
                           !StartsWithClosure(UnitPhoneme(prev.first.unit, prev.first.entry + 1))) {
                    prev.endsJoined = true;
                }
            }
            pendingCheck = false;
        }
        if (counter >= steps[step].endEntry) {
            ++step;
            if (step == steps.size()) continue;
            const Step& next = steps[step];
            // With a shared join this record is also the next unit's first entry. For example,
            // entries 4 to 6 followed by a shared unit from entry 10 give the third record entries
            // 6 and 10, and the fourth record entry 11.
            if (next.shared) {
                if (IsSharedWhole(rec.phonemeId)) {
                    if (!describe(rec.first, next.unit, next.startEntry)) return false;
                } else {
                    if (!describe(rec.second, next.unit, next.startEntry)) return false;
                    rec.twoUnits = true;
                }
                counter = next.startEntry + 1;
            } else {
                pendingCheck = true;
                counter = next.startEntry;
            }
        }
    }
    return step == steps.size();
}

// Gives records cut from consecutive entries of one unit a single gain, the mean of their
// amplitude estimates, so levels inside a recording keep their proportions. A at 1235 and O at
// 2200 give 2.0 and 1.0, so the run gets 1.5; a run with no estimates gets 1.
bool SynthesisCore::ComputeGains() {
    int32_t r0 = 0;
    while (r0 < recordCount) {
        int32_t r1 = r0 + 1;
        while (r1 < recordCount && records[r1].first.unit == records[r1 - 1].first.unit &&
               records[r1].first.entry == records[r1 - 1].first.entry + 1) {
            ++r1;
        }
        float sum = 0;
        int count = 0;
        for (int32_t r = r0; r < r1; ++r) {
            const PhonemeRecord& rec = records[r];
            if (!HasAmplitudeTarget(rec.phonemeId)) continue;
            const auto d =
                dictionary->GetEntryAmplitude(uint32_t(rec.first.unit), uint32_t(rec.first.entry));
            if (!d) return false;
            sum += AmplitudeEstimate(rec.phonemeId, *d);
            ++count;
        }
        // A two-unit record just before the run takes its second half from this run's unit, so it
        // counts towards the mean and receives the result as its second gain. Its first gain was
        // set with the previous run.
        PhonemeRecord* shared = r0 > 0 && records[r0 - 1].twoUnits ? &records[r0 - 1] : nullptr;
        if (shared && HasAmplitudeTarget(shared->phonemeId)) {
            const auto d = dictionary->GetEntryAmplitude(uint32_t(shared->second.unit),
                                                         uint32_t(shared->second.entry));
            if (!d) return false;
            sum += AmplitudeEstimate(shared->phonemeId, *d);
            ++count;
        }
        const float gain = count > 0 ? std::min(sum / count, 2.0f) : 1.0f;
        for (int32_t r = r0; r < r1; ++r) records[r].gain = gain;
        if (shared) shared->secondGain = gain;
        r0 = r1;
    }
    return true;
}

}  // namespace tovi
