#include "app/app_strings.h"

#include <utility>

#include "foundation/string_table.h"
#include "playback/playback_strings.h"

namespace tovi {
namespace {

constexpr std::pair<unsigned, const char*> kTexts[] = {
    {kStrUsage, "TovilaneViewer [-hH] filename"},
    {kStrAskWhilePlaying, "演奏中ですが、新しいファイルをオープンしますか？"},
    {kStrAskOpenNew, "新しいファイルをオープンしますか？"},
    {kStrCaption, "Tovilane ビューアー"},
    {kStrCannotRead, "ファイル(%s)が読み込めませんでした。"},
    {kStrImagesUnreadable, "画像ファイルが読み込めませんでした。"},
    {kStrNotInstalled, "Tovilaneビューアーが正常にインストールされていません。"},
    {kStrOutOfMemory, "メモリ不足です。"},
    {kStrWaveInitFailed, "波形処理の初期化に失敗しました。"},
    {kStrOutOfResources, "リソース不足です。"},
    {kStrInvalidData, "不正なデータが指定されました。"},
    {kStrCannotWrite, "ファイル(%s)に書き込めませんでした。"},
};

constexpr size_t kMaxFormattedBytes = 2047;

}  // namespace

std::string LoadAppString(unsigned id) {
    for (const auto& [number, text] : kTexts)
        if (number == id) return text;
    return PlaybackStringLoader(id);
}

std::string FormatWithPath(const std::string& text, const std::string& argument) {
    std::string result = text;
    if (const size_t at = result.find("%s"); at != std::string::npos)
        result.replace(at, 2, argument);
    if (result.size() > kMaxFormattedBytes) {
        size_t cut = kMaxFormattedBytes;
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
        result.resize(cut);
    }
    return result;
}

void InstallAppStrings() {
    SetStringLoader(&LoadAppString);
}

}  // namespace tovi
