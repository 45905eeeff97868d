// The MIDI event classes: the base CEvent, the channel messages and the
// system exclusive events. The meta events are in midi/meta_events.h.
//
// Every event is reference counted (count 0 at creation; whoever stores one
// takes a reference, the last Release deletes it) and may sit in several
// tracks at once, so changing one changes it everywhere: copy with Clone
// before moving an event that is shared. Times are absolute ticks from the
// start of the track; delta times exist only in the file reader and writer.
//
// Not locked: events are built and changed on the thread that builds a score
// and only read once playback runs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/ref_cnt.h"
#include "midi/stream.h"

namespace tovi {

class CEvent : public RefCntObject {
  public:
    explicit CEvent(int32_t time = 0) : time_(time) {}

    int32_t GetTime() const { return time_; }
    // Tie-break between equal times, stamped by CMIDITrack::Sort.
    int32_t GetOrder() const { return order_; }
    void SetOrder(int32_t order) { order_ = order; }

    virtual void SetTime(int32_t time) { time_ = time; }
    // A new event of the same class with equal fields, count 0; null when
    // CopyFrom refuses.
    virtual CEvent* Clone() const;
    // Copies the fields this class knows from `other`; false when `other` is
    // not of a class that has them.
    virtual bool CopyFrom(const CEvent& other);
    // A new event of the same class with every field 0 and empty payloads.
    virtual CEvent* CreateBlank() const;
    // The status byte written before the data in a file (0 for a bare CEvent).
    virtual uint8_t GetStatus() const { return 0; }
    // Writes the bytes that follow the status byte; false on a stream error.
    virtual bool WriteData(ByteStream& stream) const;
    // The class's own name, "CNoteOn" and so on, for listings.
    virtual const char* GetClassName() const { return "CEvent"; }

  protected:
    // Clone's last step: copy the fields CopyFrom leaves out into `blank`,
    // which CreateBlank made and which therefore has this object's class.
    virtual void CopyExtraTo(CEvent& blank) const;

  private:
    int32_t time_ = 0;
    int32_t order_ = 0;
};

// Channel messages: status = kind | channel. Data bytes are kept as given;
// the writer sends their low 7 bits, so a stray high bit (a transposition
// that wrapped) cannot turn a data byte into a status byte in the file.
class CMIDIMessage : public CEvent {
  public:
    uint8_t GetChannel() const { return channel_; }
    void SetChannel(uint8_t channel) { channel_ = channel & 0x0F; }
    uint8_t GetData1() const { return data1_; }
    void SetData1(uint8_t value) { data1_ = value; }
    uint8_t GetData2() const { return data2_; }
    void SetData2(uint8_t value) { data2_ = value; }

    bool CopyFrom(const CEvent& other) override;
    uint8_t GetStatus() const override { return static_cast<uint8_t>(Kind() | channel_); }
    bool WriteData(ByteStream& stream) const override;
    // 1 or 2.
    virtual int DataByteCount() const { return 2; }
    // The high nibble of the status: 0x80 .. 0xE0.
    virtual uint8_t Kind() const = 0;

  protected:
    CMIDIMessage(int32_t time, uint8_t channel, uint8_t data1, uint8_t data2)
        : CEvent(time), channel_(channel & 0x0F), data1_(data1), data2_(data2) {}
    void CopyExtraTo(CEvent& blank) const override;

  private:
    uint8_t channel_;
    uint8_t data1_;
    uint8_t data2_;
};

class CNoteOff : public CMIDIMessage {
  public:
    CNoteOff(int32_t time = 0, uint8_t channel = 0, uint8_t key = 0, uint8_t velocity = 0)
        : CMIDIMessage(time, channel, key, velocity) {}
    uint8_t GetKey() const { return GetData1(); }
    void SetKey(uint8_t key) { SetData1(key); }
    uint8_t GetVelocity() const { return GetData2(); }
    void SetVelocity(uint8_t velocity) { SetData2(velocity); }

    bool CopyFrom(const CEvent& other) override;
    CEvent* CreateBlank() const override { return new CNoteOff; }
    uint8_t Kind() const override { return 0x80; }
    const char* GetClassName() const override { return "CNoteOff"; }
};

// A note-on with velocity 0 stays a CNoteOn; CountNotes leaves it out.
class CNoteOn : public CMIDIMessage {
  public:
    CNoteOn(int32_t time = 0, uint8_t channel = 0, uint8_t key = 0, uint8_t velocity = 0)
        : CMIDIMessage(time, channel, key, velocity) {}
    uint8_t GetKey() const { return GetData1(); }
    void SetKey(uint8_t key) { SetData1(key); }
    uint8_t GetVelocity() const { return GetData2(); }
    void SetVelocity(uint8_t velocity) { SetData2(velocity); }

    bool CopyFrom(const CEvent& other) override;
    CEvent* CreateBlank() const override { return new CNoteOn; }
    uint8_t Kind() const override { return 0x90; }
    const char* GetClassName() const override { return "CNoteOn"; }
};

class CPolyKeyPressure : public CMIDIMessage {
  public:
    CPolyKeyPressure(int32_t time = 0, uint8_t channel = 0, uint8_t key = 0, uint8_t pressure = 0)
        : CMIDIMessage(time, channel, key, pressure) {}
    CEvent* CreateBlank() const override { return new CPolyKeyPressure; }
    uint8_t Kind() const override { return 0xA0; }
    const char* GetClassName() const override { return "CPolyKeyPressure"; }
};

// Controllers 0 to 119. The reader makes 120 to 127 a CChannelModeMessage.
class CControlChange : public CMIDIMessage {
  public:
    CControlChange(int32_t time = 0, uint8_t channel = 0, uint8_t controller = 0, uint8_t value = 0)
        : CMIDIMessage(time, channel, controller, value) {}
    uint8_t GetController() const { return GetData1(); }
    uint8_t GetValue() const { return GetData2(); }
    CEvent* CreateBlank() const override { return new CControlChange; }
    uint8_t Kind() const override { return 0xB0; }
    const char* GetClassName() const override { return "CControlChange"; }
};

class CChannelModeMessage : public CMIDIMessage {
  public:
    CChannelModeMessage(int32_t time = 0, uint8_t channel = 0, uint8_t controller = 0,
                        uint8_t value = 0)
        : CMIDIMessage(time, channel, controller, value) {}
    uint8_t GetController() const { return GetData1(); }
    uint8_t GetValue() const { return GetData2(); }
    CEvent* CreateBlank() const override { return new CChannelModeMessage; }
    uint8_t Kind() const override { return 0xB0; }
    const char* GetClassName() const override { return "CChannelModeMessage"; }
};

class CProgramChange : public CMIDIMessage {
  public:
    CProgramChange(int32_t time = 0, uint8_t channel = 0, uint8_t program = 0)
        : CMIDIMessage(time, channel, program, 0) {}
    uint8_t GetProgram() const { return GetData1(); }
    CEvent* CreateBlank() const override { return new CProgramChange; }
    uint8_t Kind() const override { return 0xC0; }
    int DataByteCount() const override { return 1; }
    const char* GetClassName() const override { return "CProgramChange"; }

  protected:
    void CopyExtraTo(CEvent& blank) const override;
};

class CChannelPressure : public CMIDIMessage {
  public:
    CChannelPressure(int32_t time = 0, uint8_t channel = 0, uint8_t pressure = 0)
        : CMIDIMessage(time, channel, pressure, 0) {}
    CEvent* CreateBlank() const override { return new CChannelPressure; }
    uint8_t Kind() const override { return 0xD0; }
    int DataByteCount() const override { return 1; }
    const char* GetClassName() const override { return "CChannelPressure"; }

  protected:
    void CopyExtraTo(CEvent& blank) const override;
};

// value = (data 2 × 128 + data 1) − 8192, from −8192 to 8191, 0 the centre.
class CPitchBendChange : public CMIDIMessage {
  public:
    CPitchBendChange() : CMIDIMessage(0, 0, 0, 0) {}
    // Sets the value and both data bytes from it (clamped to −8192..8191).
    CPitchBendChange(int32_t time, uint8_t channel, int32_t value);
    // From the two data bytes as they stand in a file.
    static CPitchBendChange* FromDataBytes(int32_t time, uint8_t channel, uint8_t lsb, uint8_t msb);

    int32_t GetValue() const { return value_; }
    void SetValue(int32_t value);

    CEvent* CreateBlank() const override { return new CPitchBendChange; }
    uint8_t Kind() const override { return 0xE0; }
    const char* GetClassName() const override { return "CPitchBendChange"; }

  protected:
    // Copies the value and recomputes the data bytes from it.
    void CopyExtraTo(CEvent& blank) const override;

  private:
    int32_t value_ = 0;
};

class CSystemMessage : public CEvent {
  protected:
    explicit CSystemMessage(int32_t time) : CEvent(time) {}
};

// System exclusive data: the bytes after the length in the file (for 0xF0
// the closing 0xF7 included when the file has one).
class CExclusive : public CSystemMessage {
  public:
    explicit CExclusive(int32_t time = 0) : CSystemMessage(time) {}
    CExclusive(int32_t time, std::vector<uint8_t> payload)
        : CSystemMessage(time), payload_(std::move(payload)) {}

    const std::vector<uint8_t>& GetPayload() const { return payload_; }
    void SetPayload(std::vector<uint8_t> payload) { payload_ = std::move(payload); }

    CEvent* CreateBlank() const override { return new CExclusive; }
    bool WriteData(ByteStream& stream) const override;
    // The length, then exactly that many payload bytes.
    virtual bool ReadData(ByteStream& stream);
    const char* GetClassName() const override { return "CExclusive"; }

  protected:
    void CopyExtraTo(CEvent& blank) const override;

  private:
    std::vector<uint8_t> payload_;
};

class CExclusiveF0 : public CExclusive {
  public:
    using CExclusive::CExclusive;
    CEvent* CreateBlank() const override { return new CExclusiveF0; }
    uint8_t GetStatus() const override { return 0xF0; }
    const char* GetClassName() const override { return "CExclusiveF0"; }
};

class CExclusiveF7 : public CExclusive {
  public:
    using CExclusive::CExclusive;
    CEvent* CreateBlank() const override { return new CExclusiveF7; }
    uint8_t GetStatus() const override { return 0xF7; }
    const char* GetClassName() const override { return "CExclusiveF7"; }
};

// The channel message for a status byte 0x80..0xEF and its data bytes, as the
// track reader dispatches it (controller 120..127 gives a CChannelModeMessage).
// Null for any other status.
CMIDIMessage* CreateChannelMessage(int32_t time, uint8_t status, uint8_t data1, uint8_t data2);

// The number of data bytes that follow a channel status (1 or 2), 0 for a
// status that is not a channel message.
int ChannelDataByteCount(uint8_t status);

}  // namespace tovi
