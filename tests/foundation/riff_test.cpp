/*
 * Builds RIFF chunks in memory and compares the walker's findings with short text descriptions.
 * Chunk makes the bytes, nesting by taking other chunks as its body, and Walk turns the visits
 * into a string, calling itself for the contents of a list. Truncated and oversized input is
 * included, since sizes come from the data and cannot be relied on.
 */
#include "foundation/riff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::riff {
namespace {

// A chunk as bytes: id, little-endian size, body, and the pad byte of an odd
// body unless `pad` is false.
std::string Chunk(const std::string& id, const std::string& body, bool pad = true) {
    std::string out = id;
    const auto n = static_cast<uint32_t>(body.size());
    // Lowest byte first: a body of 5 bytes gives 05 00 00 00. The pad byte added later is not
    // counted in this size.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    out += body;
    if (pad && (n & 1)) out.push_back('\0');
    return out;
}

// "id" for a chunk, "id:type[...]" for a list and its chunks; "!" when the
// walk reports a chunk that runs past its span.
std::string Walk(const uint8_t* data, size_t bytes) {
    std::string seen;
    const bool whole = EachChunk(data, bytes, [&](const riff::Chunk& c) {
        // A space separates neighbours, but not the first item of a walk. The nested walk builds
        // its own string, so its items start clean after the bracket.
        if (!seen.empty() && seen.back() != '[') seen += ' ';
        seen += std::string(c.id());
        if (!c.IsList()) return;
        seen += ":" + std::string(c.ListType()) + "[";
        seen += Walk(c.ListData(), c.ListBytes());
        seen += "]";
    });
    return whole ? seen : seen + "!";
}

TEST(RiffChunks, WalksNestedListsAndStopsAtWhatRunsPast) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* seen;
    };
    // The body is 4 bytes of type, 8 + 5 + 1 for the padded insh and 8 for the empty lrgn: 26 in
    // all.
    const std::string list = Chunk("LIST", "ins " + Chunk("insh", "12345") + Chunk("lrgn", ""));
    // In the past-the-end case the data chunk declares 6 bytes, but the cut at 10 keeps its 8-byte
    // header and 2 of them, so it is not visited. Leftovers shorter than a header, such as "xyz",
    // do not count as an overrun.
    const Case cases[] = {
        {"nested, an odd body padded", list + Chunk("data", "ab"), "LIST:ins [insh lrgn] data"},
        {"the last pad byte missing", Chunk("fmt ", "abc", false), "fmt "},
        {"a few bytes left over", Chunk("fmt ", "ab") + "xyz", "fmt "},
        {"a list too short for its type", Chunk("LIST", "ab"), "LIST"},
        {"a size past the end", Chunk("fmt ", "ab") + Chunk("data", "abcdef").substr(0, 10),
         "fmt !"},
        {"a size near 4 GiB", std::string("dataxxxx", 4) + std::string("\xff\xff\xff\xff", 4), "!"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(Walk(data, c.bytes.size()), c.seen) << c.what;
    }
}

TEST(RiffChunks, TheFormTypeNeedsAWholeRiffHeader) {
    // The length is given because the size field holds zero bytes, which would otherwise end the
    // string after five characters.
    const std::string dls = std::string("RIFF\x04\0\0\0", 8) + "DLS ";
    const auto* data = reinterpret_cast<const uint8_t*>(dls.data());
    EXPECT_EQ(FormType(data, dls.size()), "DLS ");
    // The header is 12 bytes: id, size and form type. Eleven cut the type short, so the answer is
    // empty.
    EXPECT_EQ(FormType(data, dls.size() - 1), "");
    const std::string other = std::string("RIFX\x04\0\0\0", 8) + "DLS ";
    EXPECT_EQ(FormType(reinterpret_cast<const uint8_t*>(other.data()), other.size()), "");
}

}  // namespace
}  // namespace tovi::riff
