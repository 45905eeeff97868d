// Writes the kit's default song, "港の灯り", a ten-phrase enka at 72 beats
// per minute, as a valid song file with its personal fields blank.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "song/sjis.h"
#include "song/song_file.h"

namespace {

struct PhraseText {
    std::string_view display;
    std::string_view lyric;  // katakana, one mora per note
    int firstMoras, secondMoras;
};

// Seven-five lines, split where the melody breathes; 5 alone marks a
// single-part phrase.
constexpr PhraseText kPhrases[] = {
    {"港の灯り", "ミナトノアカリ", 4, 3},     {"霧に濡れ", "キリニヌレ", 5, 0},
    {"ひとり待つ夜", "ヒトリマツヨル", 3, 4}, {"汽笛がむせぶ", "キテキガムセブ", 4, 3},
    {"帰らぬ人よ", "カエラヌヒトヨ", 4, 3},   {"涙をこらえ", "ナミダヲコラエ", 4, 3},
    {"北の海", "キタノウミ", 5, 0},           {"想い出ばかり", "オモイデバカリ", 4, 3},
    {"胸に抱いて", "ムネニダイテ", 3, 3},     {"今日も歌う", "キョウモウタウ", 3, 3},
};

std::string Sjis(std::string_view utf8) {
    auto converted = tovi::Utf8ToSjis(utf8);
    if (!converted) {
        std::fprintf(stderr, "samplesong: %s\n", converted.error().c_str());
        std::exit(1);
    }
    return *converted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: samplesong OUT.enka\n");
        return 2;
    }
    tovi::USongData record = tovi::MakeEmptySongRecord();
    tovi::SetFieldText(record.title, Sjis("港の灯り"));
    tovi::SetFieldText(record.lyricist, Sjis("トビラネ作詞部"));
    tovi::SetFieldText(record.composer, Sjis("トビラネ作曲部"));
    tovi::SetFieldText(record.singer, Sjis("ペルンド"));
    record.themeIndex1 = 0;
    record.themeIndex2 = -1;
    record.phraseCount = 10;
    record.backgroundIndex = 0;
    record.chordStyle = 0;
    record.tempo = 72;
    record.key = 0;
    record.drumSet = 1;
    record.chordSet = 1;
    // Guitar, electric bass, strings, shakuhachi and drum set A; the rest name nothing.
    const uint8_t instruments[] = {0, 2, 15, 9, 25};
    for (size_t i = 0; i < sizeof record.instrumentSet; ++i)
        record.instrumentSet[i] = i < sizeof instruments ? instruments[i] : 255;
    int i = 0;
    for (const PhraseText& text : kPhrases) {
        tovi::UPhraseData& phrase = record.phrases[i++];
        tovi::SetFieldText(phrase.displayText, Sjis(text.display));
        tovi::SetFieldText(phrase.lyric, Sjis(text.lyric));
        phrase.firstMoraCount = static_cast<int8_t>(text.firstMoras);
        phrase.secondMoraCount = static_cast<int8_t>(text.secondMoras);
    }
    tovi::BlankPersonalData(record);
    const tovi::Status written = tovi::WriteSongFile(argv[1], record);
    if (!written) {
        std::fprintf(stderr, "samplesong: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
