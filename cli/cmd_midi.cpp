// `tovilane midi FILE [--scrambled] [--write OUT]`: lists a Standard MIDI
// File event by event (the header, then one line per event: track, absolute
// tick, class, channel and data bytes or the meta payload), and writes it
// back with our writer when asked. A file that does not begin with "MThd" is
// read as a scrambled ".mi_" file.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "cli/command.h"
#include "foundation/input_file.h"
#include "midi/midi_data.h"
#include "record/sjis.h"

namespace {

using namespace tovi;

struct MidiOptions {
    std::string path;
    bool scrambled = false;
    std::string writePath;
};

constexpr size_t kShownPayloadBytes = 32;

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < bytes.size() && i < kShownPayloadBytes; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        text += cell;
    }
    if (bytes.size() > kShownPayloadBytes)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// The payload after its status or type, nothing for an empty one.
std::string Payload(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? std::string() : "  " + HexBytes(bytes);
}

bool IsTextType(uint8_t type) {
    return type >= 0x01 && type <= 0x0F;
}

std::string Describe(const CEvent& event) {
    char head[32];
    if (auto* message = dynamic_cast<const CMIDIMessage*>(&event)) {
        std::string text = "ch " + std::to_string(message->GetChannel()) + "  ";
        if (message->DataByteCount() == 2)
            std::snprintf(head, sizeof head, "%02X %02X", message->GetData1(), message->GetData2());
        else
            std::snprintf(head, sizeof head, "%02X", message->GetData1());
        text += head;
        if (auto* bend = dynamic_cast<const CPitchBendChange*>(&event))
            text += "  value " + std::to_string(bend->GetValue());
        return text;
    }
    if (auto* exclusive = dynamic_cast<const CExclusive*>(&event)) {
        std::snprintf(head, sizeof head, "%02X", exclusive->GetStatus());
        return head + Payload(exclusive->GetPayload());
    }
    if (auto* meta = dynamic_cast<const CText*>(&event)) {
        std::snprintf(head, sizeof head, "FF %02X", meta->GetType());
        std::string text = head + Payload(meta->GetPayload());
        if (auto* tempo = dynamic_cast<const CSetTempo*>(&event)) {
            text += "  tempo " + std::to_string(tempo->GetTempo()) + " us/quarter";
        } else if (auto* key = dynamic_cast<const CKeySignature*>(&event)) {
            text +=
                "  key " + std::to_string(key->GetKey()) + (key->IsMinor() ? " minor" : " major");
        } else if (auto* number = dynamic_cast<const CSequenceNumber*>(&event)) {
            text += "  number " + std::to_string(number->GetNumber());
        } else if (IsTextType(meta->GetType()) && !meta->GetPayload().empty()) {
            // Our texts are Shift-JIS; shown as UTF-8 when they convert cleanly.
            const auto utf8 = SjisToUtf8(meta->GetText());
            if (utf8) text += "  \"" + *utf8 + "\"";
        }
        return text;
    }
    return "";
}

// What cannot be opened counts as scrambled; its load says why it failed.
bool BeginsWithMThd(const std::string& path) {
    const tovi::Result<int> fd = tovi::OpenInputFile(path);
    if (!fd) return false;
    char id[4] = {};
    const ssize_t got = ::read(*fd, id, sizeof id);
    ::close(*fd);
    return got == 4 && std::string(id, 4) == "MThd";
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The writer closes every track with an End of Track of its own; one that
// was read from the file as the track's last event at the same time as the
// event before it would be written twice, so it is dropped first. One that
// stands later keeps its place (the track's length) and is kept.
void DropRedundantEndOfTrack(CMIDIData& data) {
    for (CMIDITrack* track : data.GetTracks().Items()) {
        auto& items = track->GetEvents().Items();
        if (items.empty() || typeid(*items.back()) != typeid(CEndOfTrack)) continue;
        const int32_t previous = items.size() > 1 ? items[items.size() - 2]->GetTime() : 0;
        if (items.back()->GetTime() > previous) continue;
        items.back()->Release();
        items.pop_back();
    }
}

void Run(const MidiOptions& options) {
    const bool scrambled = options.scrambled || !BeginsWithMThd(options.path);
    std::unique_ptr<CMIDIData> data(scrambled ? new CToviMIDIData : new CMIDIData);
    if (!data->LoadFile(options.path)) {
        std::string error = data->GetLastError();
        if (error.rfind("cannot ", 0) != 0 && error.find(options.path) == std::string::npos)
            error = options.path + (scrambled ? " (read as scrambled): " : ": ") + error;
        throw cli::CommandError(error);
    }

    const CMIDIHeader& header = data->GetHeader();
    std::printf("%s  format %u  tracks %d (header: %u)  division %u\n",
                scrambled ? "scrambled" : "plain", header.GetFormat(), data->GetTrackCount(),
                header.GetTrackCount(), header.GetDivision());
    for (int t = 0; t < data->GetTrackCount(); ++t) {
        for (const CEvent* event : data->GetTrack(static_cast<uint32_t>(t))->GetEvents().Items()) {
            std::printf("%d\t%d\t%s\t%s\n", t, event->GetTime(), event->GetClassName(),
                        Describe(*event).c_str());
        }
    }
    if (std::fflush(stdout) != 0) throw cli::CommandError("cannot write the listing");

    if (!options.writePath.empty()) {
        DropRedundantEndOfTrack(*data);
        if (EndsWith(options.writePath, ".mi_")) {
            std::string error;
            if (!SaveScrambledMIDIFile(*data, options.writePath, &error))
                throw cli::CommandError(error);
        } else if (!data->SaveFile(options.writePath)) {
            throw cli::CommandError(data->GetLastError());
        }
    }
}

void Setup(CLI::App& app) {
    auto options = std::make_shared<MidiOptions>();
    CLI::App* command = app.add_subcommand(
        "midi", "List a Standard MIDI File (plain or scrambled .mi_) event by event");
    command->add_option("FILE", options->path, "the file to read")->required();
    command->add_flag("--scrambled", options->scrambled,
                      "read it as scrambled even when it begins with \"MThd\"");
    command->add_option("--write", options->writePath,
                        "write it back with our writer (scrambled when OUT ends in .mi_)");
    command->callback([options] { Run(*options); });
}

cli::CommandRegistrar reg("midi", &Setup);

}  // namespace
