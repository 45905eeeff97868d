// Meta events (status 0xFF): a type byte, a length and a payload. CText
// carries the payload; every concrete meta class derives from it and adds
// only its length rule and, for three of them, a decoded value.
//
// Setters of a decoded value (SetTempo, SetNumber, SetKey) rewrite the
// payload too, because the payload is what WriteData writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event.h"

namespace tovi {

class CMeta : public CEvent {
  public:
    uint8_t GetType() const { return type_; }
    void SetType(uint8_t type) { type_ = type; }

    uint8_t GetStatus() const override { return 0xFF; }
    bool WriteData(ByteStream&) const override { return true; }
    CEvent* CreateBlank() const override = 0;
    // Reads the length and the payload that follow the type byte, then applies
    // the class's length rule; false on a short read, a bad length quantity or
    // a payload length the class does not accept.
    virtual bool ReadData(ByteStream& stream) = 0;

  protected:
    CMeta(int32_t time, uint8_t type) : CEvent(time), type_(type) {}
    void CopyExtraTo(CEvent& blank) const override;

  private:
    uint8_t type_;
};

class CText : public CMeta {
  public:
    CText(int32_t time, uint8_t type) : CMeta(time, type) {}
    // A payload of `size` zero bytes.
    CText(int32_t time, uint8_t type, size_t size) : CMeta(time, type), payload_(size, 0) {}
    CText(int32_t time, uint8_t type, std::string_view text)
        : CMeta(time, type), payload_(text.begin(), text.end()) {}

    const std::vector<uint8_t>& GetPayload() const { return payload_; }
    void SetPayload(std::vector<uint8_t> payload) { payload_ = std::move(payload); }
    // The payload as bytes of text (Shift-JIS in our files; not converted).
    std::string GetText() const { return std::string(payload_.begin(), payload_.end()); }

    CEvent* CreateBlank() const override { return new CText(0, 0); }
    // The type byte, the payload length as a variable-length quantity, the payload.
    bool WriteData(ByteStream& stream) const override;
    bool ReadData(ByteStream& stream) override;
    const char* GetClassName() const override { return "CText"; }

    // The payload length the class accepts, or -1 for any.
    virtual int RequiredLength() const { return -1; }

  protected:
    std::vector<uint8_t>& MutablePayload() { return payload_; }
    void CopyExtraTo(CEvent& blank) const override;
    // Called by ReadData once the payload has the accepted length.
    virtual void DecodePayload() {}

  private:
    std::vector<uint8_t> payload_;
};

// Declares a meta class with no decoded value: its blank, its name and the
// payload length it requires.
#define TOVI_DECLARE_META_CLASS(Name, TypeByte, Length)                         \
    class Name : public CText {                                                 \
      public:                                                                   \
        static constexpr uint8_t kType = TypeByte;                              \
        explicit Name(int32_t time = 0) : CText(time, kType) {}                 \
        Name(int32_t time, std::string_view text) : CText(time, kType, text) {} \
        Name(int32_t time, std::vector<uint8_t> payload) : CText(time, kType) { \
            SetPayload(std::move(payload));                                     \
        }                                                                       \
        CEvent* CreateBlank() const override {                                  \
            auto* blank = new Name;                                             \
            blank->SetType(0);                                                  \
            return blank;                                                       \
        }                                                                       \
        const char* GetClassName() const override { return #Name; }             \
        int RequiredLength() const override { return Length; }                  \
    }

TOVI_DECLARE_META_CLASS(CGeneralPurposeText, 0x01, -1);
TOVI_DECLARE_META_CLASS(CCopyrightNotice, 0x02, -1);
TOVI_DECLARE_META_CLASS(CTrackName, 0x03, -1);
TOVI_DECLARE_META_CLASS(CInstrumentName, 0x04, -1);
TOVI_DECLARE_META_CLASS(CLyric, 0x05, -1);
TOVI_DECLARE_META_CLASS(CMarker, 0x06, -1);
TOVI_DECLARE_META_CLASS(CCuePoint, 0x07, -1);
TOVI_DECLARE_META_CLASS(CProgramName, 0x08, -1);
TOVI_DECLARE_META_CLASS(CDeviceName, 0x09, -1);
TOVI_DECLARE_META_CLASS(CText0A, 0x0A, -1);
TOVI_DECLARE_META_CLASS(CText0B, 0x0B, -1);
TOVI_DECLARE_META_CLASS(CText0C, 0x0C, -1);
TOVI_DECLARE_META_CLASS(CText0D, 0x0D, -1);
TOVI_DECLARE_META_CLASS(CText0E, 0x0E, -1);
TOVI_DECLARE_META_CLASS(CText0F, 0x0F, -1);
TOVI_DECLARE_META_CLASS(CChannelPrefix, 0x20, 1);
TOVI_DECLARE_META_CLASS(CMIDIPort, 0x21, 1);
TOVI_DECLARE_META_CLASS(CEndOfTrack, 0x2F, -1);
TOVI_DECLARE_META_CLASS(CSMPTEOffset, 0x54, 5);
TOVI_DECLARE_META_CLASS(CTimeSignature, 0x58, 4);
TOVI_DECLARE_META_CLASS(CSequencerSpecific, 0x7F, -1);

#undef TOVI_DECLARE_META_CLASS

// Type 0x00: the two data bytes as a big-endian number.
class CSequenceNumber : public CText {
  public:
    static constexpr uint8_t kType = 0x00;
    explicit CSequenceNumber(int32_t time = 0) : CText(time, kType) {}
    CSequenceNumber(int32_t time, int32_t number) : CText(time, kType) { SetNumber(number); }

    int32_t GetNumber() const { return number_; }
    // Keeps the low 16 bits.
    void SetNumber(int32_t number);

    CEvent* CreateBlank() const override { return new CSequenceNumber; }
    const char* GetClassName() const override { return "CSequenceNumber"; }
    int RequiredLength() const override { return 2; }

  protected:
    void CopyExtraTo(CEvent& blank) const override;
    void DecodePayload() override;

  private:
    int32_t number_ = 0;
};

// Type 0x51: microseconds per quarter note, three big-endian bytes.
class CSetTempo : public CText {
  public:
    static constexpr uint8_t kType = 0x51;
    explicit CSetTempo(int32_t time = 0) : CText(time, kType) {}
    CSetTempo(int32_t time, int32_t tempoUsPerQuarter) : CText(time, kType) {
        SetTempo(tempoUsPerQuarter);
    }

    int32_t GetTempo() const { return tempo_; }
    // Keeps the low 24 bits, the most the three bytes hold.
    void SetTempo(int32_t tempoUsPerQuarter);

    CEvent* CreateBlank() const override {
        auto* blank = new CSetTempo;
        blank->SetType(0);
        return blank;
    }
    const char* GetClassName() const override { return "CSetTempo"; }
    int RequiredLength() const override { return 3; }

  protected:
    void CopyExtraTo(CEvent& blank) const override;
    void DecodePayload() override;

  private:
    int32_t tempo_ = 0;
};

// Type 0x59: sharps (positive) or flats (negative), then 0 major / 1 minor.
class CKeySignature : public CText {
  public:
    static constexpr uint8_t kType = 0x59;
    explicit CKeySignature(int32_t time = 0) : CText(time, kType) {}
    CKeySignature(int32_t time, int32_t key, bool minor) : CText(time, kType) {
        SetKey(key, minor);
    }

    int32_t GetKey() const { return key_; }
    bool IsMinor() const { return GetPayload().size() == 2 && GetPayload()[1] != 0; }
    void SetKey(int32_t key, bool minor);

    CEvent* CreateBlank() const override {
        auto* blank = new CKeySignature;
        blank->SetType(0);
        return blank;
    }
    const char* GetClassName() const override { return "CKeySignature"; }
    int RequiredLength() const override { return 2; }

  protected:
    void CopyExtraTo(CEvent& blank) const override;
    void DecodePayload() override;

  private:
    int32_t key_ = 0;
};

// Any type the table does not list (0x80 to 0xFF included); keeps the type read.
class CUnknownMeta : public CText {
  public:
    CUnknownMeta(int32_t time = 0, uint8_t type = 0) : CText(time, type) {}
    CEvent* CreateBlank() const override { return new CUnknownMeta; }
    const char* GetClassName() const override { return "CUnknownMeta"; }
};

// A new meta event of the class the type byte names, with that type and the
// time given, payload empty; CUnknownMeta for an unlisted type.
CText* CreateMetaEvent(int32_t time, uint8_t type);

// Convenience constructors for the common time signature shape.
CTimeSignature* MakeTimeSignature(int32_t time, uint8_t numerator, uint8_t denominatorPower,
                                  uint8_t clocksPerClick = 24, uint8_t thirtySecondsPerQuarter = 8);

}  // namespace tovi
