/*
 * Looks up message texts by number with a linear search of one constant table, which the loader
 * wraps to return a std::string.
 */
#include "playback/playback_strings.h"

namespace tovi {
namespace {

struct PlaybackString {
    unsigned id;
    const char* text;
};

// A %s stays in the returned text; the caller fills it.
constexpr PlaybackString kStrings[] = {
    {kStrWaveDeviceOpenFailed, "ウエーブデバイスをオープンできません。"},
    {kStrMidiThreadFailed, "MIDI演奏用のスレッドが作成できませんでした。"},
    {kStrOutOfMemory, "メモリ不足です。"},
    {kStrWaveThreadFailed, "波形出力用のスレッドが作成できませんでした。"},
    {kStrOutOfResources, "リソース不足です。"},
    {kStrInterfaceNotFound, "%sインターフェースが見つかりませんでした。"},
    {kStrSynthInitFailed, "DirectMusic関連の初期化に失敗しました。"},
    {kStrDlsLoadFailed, "DLSのロードに失敗しました。"},
    {kStrVoiceDataInitFailed, "音声データの初期化に失敗しました。"},
};

}  // namespace

const char* FindPlaybackString(unsigned id) {
    for (const PlaybackString& entry : kStrings)
        if (entry.id == id) return entry.text;
    return nullptr;
}

std::string PlaybackStringLoader(unsigned id) {
    const char* text = FindPlaybackString(id);
    // A std::string must not be built from null, so an unknown number becomes empty text here.
    return text ? text : "";
}

}  // namespace tovi
