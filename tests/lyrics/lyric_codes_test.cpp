#include "lyrics/lyric_codes.h"

#include <gtest/gtest.h>

#include <set>

#include "lyrics/kana_codes.h"
#include "tests/lyrics/sjis.h"

namespace tovi {
namespace {

using test::Sjis;

std::string Codes(const std::string& utf8, int extensionCount = 0, bool* complete = nullptr) {
    std::string codes;
    const bool ok = ConvertLyricToCodes(codes, Sjis(utf8), extensionCount);
    if (complete) *complete = ok;
    return codes;
}

TEST(KanaCodeTable, EveryEntryIsOneOrTwoKatakanaWithAThreeCharacterCode) {
    std::set<std::string> kana;
    int twoKana = 0;
    for (size_t i = 0; i < KanaCodeTable.size(); ++i) {
        const KanaCodeEntry& e = KanaCodeTable[i];
        ASSERT_TRUE(e.kanaBytes == 2 || e.kanaBytes == 4) << i;
        ASSERT_EQ(std::string(e.kana).size(), static_cast<size_t>(e.kanaBytes)) << i;
        if (e.code) {
            EXPECT_EQ(std::string(e.code).size(), 3u) << i;
        }
        EXPECT_TRUE(kana.insert(e.kana).second) << "duplicate kana at " << i;
        if (e.kanaBytes == 4) {
            EXPECT_EQ(twoKana, static_cast<int>(i)) << "two-kana entries must come first";
            ++twoKana;
        }
    }
    EXPECT_EQ(twoKana, 74);
}

TEST(ConvertLyricToCodes, Table) {
    struct Case {
        const char* kana;
        int extensionCount;
        const char* codes;
    };
    const Case cases[] = {
        {"キャ", 0, "kYA"},  // the pair wins over キ
        {"ャ", 0, "y A"},    // alone it is a plain y
        {"キュウ", 0, "kYUU  "},
        {"フジ", 0, "h Uj I"},    // フ stays h, ジ is j
        {"ヴォヂ", 0, "b Oj I"},  // voiced forms map onto plain consonants
        {"カー", 0, "k AA  "},
        {"アー", 0, "A  A  "},
        {"ンー", 0, "N  N  "},
        {"シー", 0, "sHII  "},
        {"シッ", 0, "sHII  "},  // small tsu at the end lengthens like the long vowel mark
        {"ー", 0, "N  "},
        {"ッア", 0, "N  A  "},
        // Before a consonant the small tsu is the closure of a geminate;
        // before a vowel, at the end or doubled it still lengthens.
        {"マッテ", 0, "m AQ  t E"},
        {"ノッテク", 0, "n OQ  t Ek U"},
        {"キッサ", 0, "k IQ  s A"},
        {"ッカ", 0, "Q  k A"},
        {"マッア", 0, "m AA  A  "},
        {"マッッテ", 0, "m AA  A  t E"},
        {"マッー", 0, "m AA  A  "},
        {"コッテ", -2, "k OO  O  Q  t E"},  // the held mora is the one before the closure
        {"カサ", -2, "k AA  A  s A"},
        {"カ", -2, "k A"},  // nothing before the last code to extend
        {"ンカ", -1, "N  N  k A"},
        {"カサ", 3, "k As A"},  // positive counts change nothing here
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        bool complete = false;
        EXPECT_EQ(Codes(c.kana, c.extensionCount, &complete), c.codes) << c.kana;
        EXPECT_TRUE(complete) << c.kana;
    }
}

TEST(ConvertLyricToCodes, StopsAtACharacterWithoutCodeAndKeepsWhatItConverted) {
    for (const char* text : {"カaサ", "カかサ", "カ　サ", "カ、サ", "カ空"}) {
        bool complete = true;
        EXPECT_EQ(Codes(text, 0, &complete), "k A") << text;
        EXPECT_FALSE(complete) << text;
    }
}

TEST(ConvertLyricToCodes, StopsAtTheFirstZeroByteAndAppends) {
    std::string field = Sjis("カサ");
    field += '\0';
    field += Sjis("タ");
    std::string codes = "N  ";
    EXPECT_TRUE(ConvertLyricToCodes(codes, field, 0));
    EXPECT_EQ(codes, "N  k As A");
}

TEST(PhraseLyricCodes, PadsWithTheLastCodesExtensionOrCutsToTheMoraCount) {
    struct Case {
        const char* kana;
        int extensionCount, first, second;
        const char* codes;
    };
    const Case cases[] = {
        {"カサタ", 0, 3, 2, "k As At AA  A  "},
        {"カサタ", 0, 2, 0, "k As A"},
        {"カサン", 0, 4, 0, "k As AN  N  "},
        {"カサタ", 0, 0, 0, ""},
        {"カサタ", 0, -4, 2, ""},
        {"", 0, 2, 0, "N  N  "},
        {"カaサ", 0, 2, 0, "k AA  "},  // stopped early, then padded
        {"カサ", -1, 4, 0, "k AA  s AA  "},
        {"マッテ", 0, 3, 0, "m AQ  t E"},
        {"マッテ", 0, 2, 0, "m AA  "},  // cut after the closure: it lengthens instead
        {"ッテ", 0, 1, 0, "N  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhraseLyricCodes(Sjis(c.kana), c.extensionCount, c.first, c.second), c.codes)
            << c.kana;
}

TEST(PhraseLyricCodes, ALyricLongerThanNineCodesIsKeptWholeThenCut) {
    // 18 kana fill the 36-byte field with no terminator at all.
    const std::string field = Sjis("アイウエオカキクケコサシスセソタチツ");
    ASSERT_EQ(field.size(), 36u);
    const std::string codes = PhraseLyricCodes(field, -100, 9, 3);
    EXPECT_EQ(codes, "A  I  U  E  O  k Ak Ik Uk Ek Os AsHI");
    EXPECT_EQ(PhraseLyricCodes(field, 0, 12, 12).size(), 24u * 3);
}

TEST(ParamString, SplitsLikeTheCodesDemand) {
    struct Case {
        std::string text;
        std::string separators;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"k A", " ", {"k", "A"}},
        {"A  ", " ", {"A", "", ""}},
        {"kYA", " ", {"kYA"}},
        {"", " ", {}},
        {" x", " ", {"", "x"}},
        {"4/3 3/4\t5", " \t", {"4/3", "3/4", "5"}},
        {Sjis("ア　イ"), Sjis("　"), {Sjis("ア"), Sjis("イ")}},
        // ソ ends in the byte 0x83 0x5C and ァ is 0x83 0x40: no blank hides in there.
        {Sjis("ソ@"), Sjis("　"), {Sjis("ソ@")}},
    };
    for (const Case& c : cases) {
        ParamString p;
        p.Parse(c.text, c.separators);
        EXPECT_EQ(p.Tokens(), c.tokens) << c.text;
        EXPECT_EQ(p.GetCount(), static_cast<int>(c.tokens.size()));
    }
    ParamString p;
    p.Parse("a b", " ");
    EXPECT_STREQ(p.GetToken(1), "b");
    EXPECT_EQ(p.GetToken(2), nullptr);
    EXPECT_EQ(p.GetToken(-1), nullptr);
    EXPECT_EQ(p.FindSeparator("a b", 2, " "), -1);
    EXPECT_EQ(p.FindSeparator("a b", 0, " "), 1);
}

}  // namespace
}  // namespace tovi
