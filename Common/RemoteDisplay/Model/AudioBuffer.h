#pragma once
// CAudioBuffer: one chunk of captured sound as it travels from the sharing
// computer to the viewer.
//
// Wire form (little-endian):
//   offset  size  field
//   0       40    format, the WAVEFORMATEXTENSIBLE written field by field
//   40      4     flags (AUDCLNT_BUFFERFLAGS_*, those of the chunk's first packet)
//   44      8     devicePosition
//   52      8     qpcPosition
//   60      4     data length n
//   64      n     data (whole interleaved frames)
//
// A plain (non-extensible) format is kept as its 18-byte head followed by 22
// zero bytes (NormalizeFormat). A buffer is not changed after construction.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "OsLayer/Win32Values.h"

namespace RemoteDisplay {

class CAudioBuffer : public virtual Base::Object {
public:
    // Null buffer: ArgumentNullException "Argument buffer is NULL". The format
    // is kept as NormalizeFormat gives it.
    CAudioBuffer(const Win32::WAVEFORMATEXTENSIBLE& format, uint32_t flags, Base::SmartPtr<Base::ByteArray> buffer,
                 uint64_t devicePosition, uint64_t qpcPosition);
    ~CAudioBuffer() override;

    const Win32::WAVEFORMATEXTENSIBLE& get_Format() const { return m_format; }
    uint32_t get_Flags() const { return m_flags; }
    Base::SmartPtr<Base::ByteArray> get_Data() const { return m_data; }
    uint64_t get_DevicePosition() const { return m_devicePosition; }
    uint64_t get_QpcPosition() const { return m_qpcPosition; }

    // Writes the wire form; 1. Null s: ArgumentNullException "Argument s is NULL".
    int Serialize(Base::Stream* s) const;
    // Reads the wire form. Null s: ArgumentNullException "Argument s is NULL";
    // a short format, flags or positions: IOException "ReadPrimitive failed";
    // a data block that is not all there: null (checked before allocating).
    static Base::SmartPtr<CAudioBuffer> Deserialize(Base::Stream* s);

    // A format with a tag other than WAVE_FORMAT_EXTENSIBLE keeps its first 18
    // bytes and the rest is zeroed; an extensible one is kept whole.
    static Win32::WAVEFORMATEXTENSIBLE NormalizeFormat(const Win32::WAVEFORMATEXTENSIBLE& format);

    // The 40 bytes of a format as the wire carries them, field by field, and back.
    static void WriteFormat(Base::Stream* s, const Win32::WAVEFORMATEXTENSIBLE& format);
    static void ReadFormat(Base::Stream* s, Win32::WAVEFORMATEXTENSIBLE& format);

private:
    Win32::WAVEFORMATEXTENSIBLE m_format;
    uint32_t m_flags;
    Base::SmartPtr<Base::ByteArray> m_data;
    uint64_t m_devicePosition;
    uint64_t m_qpcPosition;
};

}  // namespace RemoteDisplay
