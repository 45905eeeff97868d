/*
 * Reads, writes, clones and creates meta events. A reader gets an object from CreateMetaEvent by
 * type byte, then calls ReadData, which fills the payload, checks its length and lets the class
 * decode it. Setters go the other way, from number to payload, and WriteData sends the payload
 * alone. Clones do not decode again: each CopyExtraTo calls its base first and then copies its own
 * decoded field.
 */
#include "midi/meta_events.h"

#include <algorithm>

#include "midi/var_len.h"

namespace tovi {

// Needed because several CreateBlank overrides set the type to 0, and CUnknownMeta's blank starts
// with 0; without this line a cloned tempo event would be written as type 0x00.
void CMeta::CopyExtraTo(CEvent& blank) const {
    static_cast<CMeta&>(blank).type_ = type_;
}

bool CText::WriteData(ByteStream& stream) const {
    stream.WriteByte(GetType());
    // An empty payload still gets its length byte of 0, which ReadData expects.
    if (!WriteVarLen(stream, static_cast<int64_t>(payload_.size()))) return false;
    if (!payload_.empty()) stream.Write(payload_.data(), payload_.size());
    return !stream.HasError();
}

bool CText::ReadData(ByteStream& stream) {
    const int64_t at = stream.Tell();
    int32_t length = 0;
    if (!ReadVarLen(stream, length)) return false;
    // The whole declared payload is consumed before the length rule is applied, so after a wrong
    // length the stream already stands past this event.
    if (!stream.ReadExact(payload_, static_cast<size_t>(length))) {
        stream.NoteProblem(std::string(GetClassName()) + " at byte " + std::to_string(at) +
                           " cut off: " + std::to_string(length) + " bytes declared, " +
                           std::to_string(payload_.size()) + " present");
        return false;
    }
    const int required = RequiredLength();
    // A negative requirement accepts any length. A tempo event declaring 4 bytes fails here, since
    // CSetTempo requires 3.
    if (required >= 0 && length != required) {
        char type[8];
        std::snprintf(type, sizeof type, "0x%02X", GetType());
        stream.NoteProblem(std::string(GetClassName()) + " (meta " + type + ") at byte " +
                           std::to_string(at) + ": length " + std::to_string(length) + ", " +
                           std::to_string(required) + " required");
        return false;
    }
    // Must come after the length check, because the DecodePayload overrides index the payload
    // without testing its size.
    DecodePayload();
    return true;
}

void CText::CopyExtraTo(CEvent& blank) const {
    CMeta::CopyExtraTo(blank);
    static_cast<CText&>(blank).payload_ = payload_;
}

void CSequenceNumber::SetNumber(int32_t number) {
    // Masking first keeps number_ equal to what the two bytes can hold: 65537 is stored as 1, with
    // payload 00 01.
    number_ = number & 0xFFFF;
    MutablePayload() = {static_cast<uint8_t>(number_ >> 8), static_cast<uint8_t>(number_)};
}

void CSequenceNumber::CopyExtraTo(CEvent& blank) const {
    CText::CopyExtraTo(blank);
    static_cast<CSequenceNumber&>(blank).number_ = number_;
}

void CSequenceNumber::DecodePayload() {
    const auto& p = GetPayload();
    number_ = (p[0] << 8) | p[1];
}

void CSetTempo::SetTempo(int32_t tempoUsPerQuarter) {
    tempo_ = tempoUsPerQuarter & 0xFFFFFF;
    // 500000 is 0x07A120, so the payload becomes 07 A1 20, and DecodePayload turns these back into
    // 500000.
    MutablePayload() = {static_cast<uint8_t>(tempo_ >> 16), static_cast<uint8_t>(tempo_ >> 8),
                        static_cast<uint8_t>(tempo_)};
}

void CSetTempo::CopyExtraTo(CEvent& blank) const {
    CText::CopyExtraTo(blank);
    static_cast<CSetTempo&>(blank).tempo_ = tempo_;
}

void CSetTempo::DecodePayload() {
    const auto& p = GetPayload();
    tempo_ = (p[0] << 16) | (p[1] << 8) | p[2];
}

void CKeySignature::SetKey(int32_t key, bool minor) {
    // Narrowed to a signed byte so that the member matches the payload: -3 is stored as byte 0xFD.
    key_ = static_cast<int8_t>(key);
    MutablePayload() = {static_cast<uint8_t>(key_), static_cast<uint8_t>(minor ? 1 : 0)};
}

void CKeySignature::CopyExtraTo(CEvent& blank) const {
    CText::CopyExtraTo(blank);
    // The minor flag has no member; IsMinor reads it from the payload, which the base call has
    // just copied.
    static_cast<CKeySignature&>(blank).key_ = key_;
}

void CKeySignature::DecodePayload() {
    // The signed cast restores flats: 0xFD becomes -3 rather than 253.
    key_ = static_cast<int8_t>(GetPayload()[0]);
}

// The result has reference count 0 and holds no decoded value until ReadData or a setter runs. A
// new class with its own type byte needs a case here, or its events arrive as CUnknownMeta.
CText* CreateMetaEvent(int32_t time, uint8_t type) {
    switch (type) {
        case 0x00:
            return new CSequenceNumber(time);
        case 0x01:
            return new CGeneralPurposeText(time);
        case 0x02:
            return new CCopyrightNotice(time);
        case 0x03:
            return new CTrackName(time);
        case 0x04:
            return new CInstrumentName(time);
        case 0x05:
            return new CLyric(time);
        case 0x06:
            return new CMarker(time);
        case 0x07:
            return new CCuePoint(time);
        case 0x08:
            return new CProgramName(time);
        case 0x09:
            return new CDeviceName(time);
        case 0x0A:
            return new CText0A(time);
        case 0x0B:
            return new CText0B(time);
        case 0x0C:
            return new CText0C(time);
        case 0x0D:
            return new CText0D(time);
        case 0x0E:
            return new CText0E(time);
        case 0x0F:
            return new CText0F(time);
        case 0x20:
            return new CChannelPrefix(time);
        case 0x21:
            return new CMIDIPort(time);
        case 0x2F:
            return new CEndOfTrack(time);
        case 0x51:
            return new CSetTempo(time);
        case 0x54:
            return new CSMPTEOffset(time);
        case 0x58:
            return new CTimeSignature(time);
        case 0x59:
            return new CKeySignature(time);
        case 0x7F:
            return new CSequencerSpecific(time);
        default:
            // Passes the type on, so that WriteData can emit the same byte again.
            return new CUnknownMeta(time, type);
    }
}

CTimeSignature* MakeTimeSignature(int32_t time, uint8_t numerator, uint8_t denominatorPower,
                                  uint8_t clocksPerClick, uint8_t thirtySecondsPerQuarter) {
    // The denominator is given as a power of two: 6/8 with the default arguments gives the payload
    // 6, 3, 24, 8.
    return new CTimeSignature(time, std::vector<uint8_t>{numerator, denominatorPower,
                                                         clocksPerClick, thirtySecondsPerQuarter});
}

}  // namespace tovi
