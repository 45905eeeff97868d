// `tovilane info FILE [--json]`: verify a song file and print its record.
// Never writes. A file that would not load (its digest does not match, or
// its record is unusable) is still printed, and the command then fails.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/song_print.h"
#include "platform/settings/tovi_env.h"
#include "record/record_check.h"
#include "record/song_file.h"
#include "record/song_views.h"

namespace cli {
namespace {

struct InfoOptions {
    std::string path;
    bool json = false;
};

void RunInfo(const InfoOptions& options) {
    const auto contents = tovi::LoadSongFile(options.path, tovi::ToviEnv().GetDigestSalt());
    if (!contents) throw CommandError(contents.error().message);
    const tovi::USongData& record = contents->record;
    const bool blank = tovi::IsPersonalDataBlank(record);
    const auto problem = tovi::CheckSongRecord(record);
    const std::string digest(contents->digest.begin(), contents->digest.end());

    if (options.json) {
        nlohmann::ordered_json json = SongRecordToJson(record);
        json["digest"] = DisplayDigest(digest);
        json["digestValid"] = contents->digestValid;
        json["personalDataBlank"] = blank;
        json["recordError"] = problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json();
        // The collection files the instrumentSet numbers name, in order.
        json["instrumentFiles"] = tovi::GetInstrumentFiles(record, "");
        std::cout << json.dump(2) << "\n";
    } else {
        std::cout << "file: " << options.path << "\n"
                  << "digest: " << DisplayDigest(digest)
                  << (contents->digestValid ? " (valid)" : " (does not match the record)") << "\n"
                  << "personal data: " << (blank ? "blank" : "present") << "\n"
                  << "record: " << (problem ? *problem : "usable") << "\n"
                  << SongRecordToText(record);
    }
    std::cout.flush();
    if (!contents->digestValid)
        throw CommandError("the digest of " + options.path + " does not match its record");
    if (problem) throw CommandError(options.path + ": " + *problem);
}

void Setup(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command =
        app.add_subcommand("info", "verify a song file and print its record (never writes)");
    command->add_option("FILE", options->path, "the .enka file")->required();
    command->add_flag("--json", options->json, "print one JSON object");
    command->callback([options] { RunInfo(*options); });
}

CommandRegistrar reg("info", &Setup);

}  // namespace
}  // namespace cli
