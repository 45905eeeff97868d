/*
 * Copies events, turns their data into file bytes and back, and picks the class for a channel
 * status. Clone fixes the order of a copy: CreateBlank chooses the class, CopyFrom checks it and
 * fills the shared fields, and CopyExtraTo adds what CopyFrom left out. A class with a field of
 * its own must therefore carry it in one of the last two, or its clones lose it. The status byte
 * is not part of what the WriteData methods emit.
 */
#include "midi/event.h"

#include <algorithm>

#include "midi/var_len.h"

namespace tovi {

CEvent* CEvent::Clone() const {
    CEvent* blank = CreateBlank();
    if (!blank) return nullptr;
    // The virtual call runs the blank's own CopyFrom, which for notes also takes the data bytes.
    // On refusal nobody else holds the blank yet, so it is deleted here directly.
    if (!blank->CopyFrom(*this)) {
        delete blank;
        return nullptr;
    }
    CopyExtraTo(*blank);
    return blank;
}

bool CEvent::CopyFrom(const CEvent& other) {
    time_ = other.time_;
    order_ = other.order_;
    return true;
}

CEvent* CEvent::CreateBlank() const {
    return new CEvent;
}

bool CEvent::WriteData(ByteStream& stream) const {
    return !stream.HasError();
}

void CEvent::CopyExtraTo(CEvent&) const {}

// Takes time, order and channel but not the data bytes, so a program change can copy from a note
// without taking its key as a program. The cast comes first: a refused source leaves this event
// unchanged.
bool CMIDIMessage::CopyFrom(const CEvent& other) {
    const auto* message = dynamic_cast<const CMIDIMessage*>(&other);
    if (!message) return false;
    CEvent::CopyFrom(other);
    channel_ = message->channel_;
    return true;
}

void CMIDIMessage::CopyExtraTo(CEvent& blank) const {
    // The static cast relies on Clone's guarantee that blank has this object's class; calling this
    // with another class would be undefined behaviour.
    auto& target = static_cast<CMIDIMessage&>(blank);
    target.data1_ = data1_;
    target.data2_ = data2_;
}

bool CMIDIMessage::WriteData(ByteStream& stream) const {
    const uint8_t bytes[2] = {static_cast<uint8_t>(data1_ & 0x7F),
                              static_cast<uint8_t>(data2_ & 0x7F)};
    // Both bytes are prepared, but a class whose DataByteCount is 1 sends just the first. A data
    // byte of 0x90 goes out as 0x10.
    stream.Write(bytes, static_cast<size_t>(DataByteCount()));
    return !stream.HasError();
}

// Accepts CNoteOff sources alone, so a CNoteOn is refused before any field changes.
bool CNoteOff::CopyFrom(const CEvent& other) {
    const auto* note = dynamic_cast<const CNoteOff*>(&other);
    if (!note || !CMIDIMessage::CopyFrom(other)) return false;
    SetData1(note->GetData1());
    SetData2(note->GetData2());
    return true;
}

bool CNoteOn::CopyFrom(const CEvent& other) {
    const auto* note = dynamic_cast<const CNoteOn*>(&other);
    if (!note || !CMIDIMessage::CopyFrom(other)) return false;
    SetData1(note->GetData1());
    SetData2(note->GetData2());
    return true;
}

// Replaces the base version without calling it, so data byte 2 stays 0 in the clone; with
// DataByteCount 1 it is not written anyway.
void CProgramChange::CopyExtraTo(CEvent& blank) const {
    static_cast<CProgramChange&>(blank).SetData1(GetData1());
}

void CChannelPressure::CopyExtraTo(CEvent& blank) const {
    static_cast<CChannelPressure&>(blank).SetData1(GetData1());
}

CPitchBendChange::CPitchBendChange(int32_t time, uint8_t channel, int32_t value)
    : CMIDIMessage(time, channel, 0, 0) {
    SetValue(value);
}

CPitchBendChange* CPitchBendChange::FromDataBytes(int32_t time, uint8_t channel, uint8_t lsb,
                                                  uint8_t msb) {
    // Bypasses the value constructor so that the data bytes are stored exactly as given. Bytes 0
    // and 64 give 64 * 128 + 0 - 8192 = 0, the centre.
    auto* event = new CPitchBendChange;
    event->SetTime(time);
    event->SetChannel(channel);
    event->SetData1(lsb);
    event->SetData2(msb);
    event->value_ = (static_cast<int32_t>(msb) * 128 + lsb) - 8192;
    return event;
}

void CPitchBendChange::SetValue(int32_t value) {
    value_ = std::clamp(value, -8192, 8191);
    // The low bits need no offset because 8192 is a multiple of 128. For -1 they are 127, and the
    // high part is 8191 >> 7 = 63; back again, 63 * 128 + 127 - 8192 = -1.
    SetData1(static_cast<uint8_t>(value_ & 0x7F));
    SetData2(static_cast<uint8_t>(((value_ + 8192) >> 7) & 0x7F));
}

void CPitchBendChange::CopyExtraTo(CEvent& blank) const {
    static_cast<CPitchBendChange&>(blank).SetValue(value_);
}

bool CExclusive::WriteData(ByteStream& stream) const {
    if (!WriteVarLen(stream, static_cast<int64_t>(payload_.size()))) return false;
    if (!payload_.empty()) stream.Write(payload_.data(), payload_.size());
    return !stream.HasError();
}

bool CExclusive::ReadData(ByteStream& stream) {
    // Taken before the length is read, so the message points at the start of the length field.
    const int64_t at = stream.Tell();
    int32_t length = 0;
    if (!ReadVarLen(stream, length)) return false;
    if (!stream.ReadExact(payload_, static_cast<size_t>(length))) {
        stream.NoteProblem("system exclusive data at byte " + std::to_string(at) +
                           " cut off: " + std::to_string(length) + " bytes declared, " +
                           std::to_string(payload_.size()) + " present");
        return false;
    }
    return true;
}

void CExclusive::CopyExtraTo(CEvent& blank) const {
    static_cast<CExclusive&>(blank).payload_ = payload_;
}

int ChannelDataByteCount(uint8_t status) {
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            return 2;
        case 0xC0:
        case 0xD0:
            return 1;
        default:
            return 0;
    }
}

CMIDIMessage* CreateChannelMessage(int32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t channel = status & 0x0F;
    switch (status & 0xF0) {
        case 0x80:
            return new CNoteOff(time, channel, data1, data2);
        case 0x90:
            return new CNoteOn(time, channel, data1, data2);
        case 0xA0:
            return new CPolyKeyPressure(time, channel, data1, data2);
        case 0xB0:
            // Both classes share kind 0xB0, so the controller number decides: status 0xB3 with
            // controller 120 gives a CChannelModeMessage on channel 3, with 119 a CControlChange.
            if (data1 > 119) return new CChannelModeMessage(time, channel, data1, data2);
            return new CControlChange(time, channel, data1, data2);
        case 0xC0:
            return new CProgramChange(time, channel, data1);
        case 0xD0:
            return new CChannelPressure(time, channel, data1);
        case 0xE0:
            return CPitchBendChange::FromDataBytes(time, channel, data1, data2);
        default:
            return nullptr;
    }
}

}  // namespace tovi
