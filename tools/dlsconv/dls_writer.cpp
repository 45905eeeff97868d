/*
 * Serialises a DLS collection into a RIFF byte buffer in memory. Chunks nest through paired calls:
 * Open writes an id and a zero size and returns where that size sits, and Close fills it in once
 * the contents are there, so an inner chunk must be closed before the one around it. Instruments
 * with their regions come first, then a table of wave offsets, then the waves; the table is
 * reserved as zeros and filled in as each wave's position becomes known.
 */
#include <cstring>

#include "tools/dlsconv/dls_model.h"

namespace tovi::dlsconv {
namespace {

class RiffWriter {
  public:
    std::vector<uint8_t>& bytes() { return out_; }

    void U16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v));
        out_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Id(const char* id) { out_.insert(out_.end(), id, id + 4); }

    // Opens a chunk (or a list when `type` is given) and returns the offset of
    // its size field for Close.
    size_t Open(const char* id, const char* type = nullptr) {
        Id(id);
        size_t at = out_.size();
        U32(0);
        if (type != nullptr) Id(type);
        return at;
    }
    // The size covers what follows the size field, hence the extra 4. It is stored before the pad
    // byte is added, so a chunk with 5 bytes of contents says 5 but takes up 6. An enclosing list
    // is closed later and therefore counts the pad.
    void Close(size_t at) {
        uint32_t bytes = static_cast<uint32_t>(out_.size() - at - 4);
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(bytes >> (8 * i));
        if (bytes & 1) out_.push_back(0);
    }
    // The terminating zero is part of the chunk size: "Bass" gives a size of 5 and then a pad
    // byte.
    void Text(const char* id, const std::string& text) {
        size_t at = Open(id);
        out_.insert(out_.end(), text.begin(), text.end());
        out_.push_back(0);
        Close(at);
    }

  private:
    std::vector<uint8_t> out_;
};

void WriteWsmp(RiffWriter& w, uint16_t unityNote, int16_t fineTune, int32_t gain,
               const std::optional<DlsLoop>& loop) {
    size_t at = w.Open("wsmp");
    // Length of the fixed part including this field: 4 + 2 + 2 + 4 + 4 + 4 = 20. The 16-byte loop
    // record is not counted here, so the chunk holds 36 bytes with a loop and 20 without.
    w.U32(20);
    w.U16(unityNote);
    w.U16(static_cast<uint16_t>(fineTune));
    w.U32(static_cast<uint32_t>(gain));
    w.U32(0x3);  // no truncation, no compression
    w.U32(loop ? 1 : 0);
    if (loop) {
        w.U32(16);
        w.U32(loop->type);
        w.U32(loop->startFrame);
        w.U32(loop->lengthFrames);
    }
    w.Close(at);
}

void WriteRegion(RiffWriter& w, const DlsRegion& r) {
    size_t rgn = w.Open("LIST", "rgn2");
    size_t at = w.Open("rgnh");
    w.U16(r.keyLow);
    w.U16(r.keyHigh);
    w.U16(r.velLow);
    w.U16(r.velHigh);
    w.U16(0x0001);  // a repeated note does not cut its own voice
    w.U16(r.keyGroup);
    w.U16(0);  // layer
    w.Close(at);
    WriteWsmp(w, r.unityNote, r.fineTuneCents, r.gain, r.loop);
    at = w.Open("wlnk");
    w.U16(0);
    w.U16(0);
    w.U32(1);  // left (mono) channel
    // An index into the pool table, which is written in the order of collection.waves, so that
    // order must not change once regions refer to it.
    w.U32(r.waveIndex);
    w.Close(at);
    if (!r.connections.empty()) {
        size_t lar = w.Open("LIST", "lar2");
        at = w.Open("art2");
        // The two 32-bit fields before the connections, this one included; each connection then
        // adds 4 * 2 + 4 = 12 bytes.
        w.U32(8);
        w.U32(static_cast<uint32_t>(r.connections.size()));
        for (const DlsConnection& c : r.connections) {
            w.U16(c.source);
            w.U16(c.control);
            w.U16(c.destination);
            w.U16(c.transform);
            w.U32(static_cast<uint32_t>(c.scale));
        }
        w.Close(at);
        w.Close(lar);
    }
    w.Close(rgn);
}

}  // namespace

std::vector<uint8_t> WriteDls(const DlsCollection& collection) {
    RiffWriter w;
    size_t riff = w.Open("RIFF", "DLS ");

    size_t at = w.Open("colh");
    w.U32(static_cast<uint32_t>(collection.instruments.size()));
    w.Close(at);
    at = w.Open("vers");
    w.U32(0x00010000);  // 1.0.0.0
    w.U32(0);
    w.Close(at);

    size_t lins = w.Open("LIST", "lins");
    for (const DlsInstrument& ins : collection.instruments) {
        size_t li = w.Open("LIST", "ins ");
        at = w.Open("insh");
        w.U32(static_cast<uint32_t>(ins.regions.size()));
        w.U32(ins.bank);
        w.U32(ins.program);
        w.Close(at);
        size_t lrgn = w.Open("LIST", "lrgn");
        for (const DlsRegion& r : ins.regions) WriteRegion(w, r);
        w.Close(lrgn);
        size_t info = w.Open("LIST", "INFO");
        w.Text("INAM", ins.name);
        w.Close(info);
        w.Close(li);
    }
    w.Close(lins);

    // The pool table holds each wave's offset from the first byte after the
    // wave pool's list type; it is written with placeholders and patched.
    at = w.Open("ptbl");
    w.U32(8);
    w.U32(static_cast<uint32_t>(collection.waves.size()));
    // Kept as an offset, not a pointer, because the buffer may move in memory as the waves are
    // appended.
    size_t cues = w.bytes().size();
    for (size_t i = 0; i < collection.waves.size(); ++i) w.U32(0);
    w.Close(at);

    size_t wvpl = w.Open("LIST", "wvpl");
    // Taken after Open has written "wvpl", so the first wave gets offset 0.
    size_t poolStart = w.bytes().size();
    for (size_t i = 0; i < collection.waves.size(); ++i) {
        const DlsWave& wave = collection.waves[i];
        uint32_t offset = static_cast<uint32_t>(w.bytes().size() - poolStart);
        std::memcpy(w.bytes().data() + cues + 4 * i, &offset, 4);  // little-endian host
        size_t lw = w.Open("LIST", "wave");
        at = w.Open("fmt ");
        w.U16(1);  // PCM
        w.U16(1);
        w.U32(wave.sampleRate);
        // Bytes per second for one 16-bit channel: 44100 frames give 88200.
        w.U32(wave.sampleRate * 2);
        w.U16(2);
        w.U16(16);
        w.Close(at);
        WriteWsmp(w, wave.unityNote, wave.fineTuneCents, 0, wave.loop);
        at = w.Open("data");
        for (int16_t s : wave.frames) w.U16(static_cast<uint16_t>(s));
        w.Close(at);
        size_t info = w.Open("LIST", "INFO");
        w.Text("INAM", wave.name);
        w.Close(info);
        w.Close(lw);
    }
    w.Close(wvpl);

    size_t info = w.Open("LIST", "INFO");
    w.Text("INAM", collection.name);
    if (!collection.comment.empty()) w.Text("ICMT", collection.comment);
    w.Text("ISFT", "tovilane dlsconv");
    w.Close(info);

    w.Close(riff);
    // bytes() returns a reference, so without the move the whole buffer would be copied.
    return std::move(w.bytes());
}

}  // namespace tovi::dlsconv
