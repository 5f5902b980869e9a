/*
 * Moves a chunk of sound to and from a stream. Serialize and Deserialize mirror each other step by
 * step, and so do WriteFormat and ReadFormat, so a change to the order or width of a field has to
 * be made on both sides. The constructor normalizes the format, which means that a deserialized
 * buffer is normalized again, whatever the stream held.
 */
#include "RemoteDisplay/Model/AudioBuffer.h"

#include <cstring>

#include "Base/Exception.h"
#include "Base/StreamUtil.h"

namespace RemoteDisplay {

using Base::ByteArray;
using Base::SmartPtr;

CAudioBuffer::CAudioBuffer(const Win32::WAVEFORMATEXTENSIBLE& format, uint32_t flags, SmartPtr<ByteArray> buffer,
                           uint64_t devicePosition, uint64_t qpcPosition)
    : m_format(NormalizeFormat(format)),
      m_flags(flags),
      m_data(buffer),
      m_devicePosition(devicePosition),
      m_qpcPosition(qpcPosition) {
    // Checked once here, so Serialize can use m_data without a test of its own.
    if (!m_data) HV_THROW(new Base::ArgumentNullException(u"Argument buffer is NULL"));
}

CAudioBuffer::~CAudioBuffer() = default;

Win32::WAVEFORMATEXTENSIBLE CAudioBuffer::NormalizeFormat(const Win32::WAVEFORMATEXTENSIBLE& format) {
    if (format.Format.wFormatTag == Win32::WAVE_FORMAT_EXTENSIBLE) return format;
    Win32::WAVEFORMATEXTENSIBLE out;
    // Zeroed before the copy, so that the valid bits, channel mask and subformat of a plain format
    // read as 0 and not as leftover memory.
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, &format, sizeof(Win32::WAVEFORMATEX));
    return out;
}

void CAudioBuffer::WriteFormat(Base::Stream* s, const Win32::WAVEFORMATEXTENSIBLE& format) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    const Win32::WAVEFORMATEX& f = format.Format;
    // The braces refuse narrowing: if a member of the structure became wider, the line would fail
    // to compile instead of losing its high bits on the wire.
    Base::WritePrimitive(s, uint16_t{f.wFormatTag});
    Base::WritePrimitive(s, uint16_t{f.nChannels});
    Base::WritePrimitive(s, uint32_t{f.nSamplesPerSec});
    Base::WritePrimitive(s, uint32_t{f.nAvgBytesPerSec});
    Base::WritePrimitive(s, uint16_t{f.nBlockAlign});
    Base::WritePrimitive(s, uint16_t{f.wBitsPerSample});
    Base::WritePrimitive(s, uint16_t{f.cbSize});
    Base::WritePrimitive(s, uint16_t{format.Samples.wValidBitsPerSample});
    Base::WritePrimitive(s, uint32_t{format.dwChannelMask});
    Base::WritePrimitive(s, uint32_t{format.SubFormat.Data1});
    Base::WritePrimitive(s, uint16_t{format.SubFormat.Data2});
    Base::WritePrimitive(s, uint16_t{format.SubFormat.Data3});
    Base::WriteRawBytes(s, format.SubFormat.Data4, 8);
}

void CAudioBuffer::ReadFormat(Base::Stream* s, Win32::WAVEFORMATEXTENSIBLE& format) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    // Read whole first, so that a short read leaves `format` as it was.
    unsigned char raw[40];
    Base::ReadRawBytes(s, raw, sizeof(raw));
    auto u16 = [&](int at) { return static_cast<uint16_t>(raw[at] | (raw[at + 1] << 8)); };
    auto u32 = [&](int at) {
        // Each byte is widened to unsigned before the shift, since a shift by 24 could reach the
        // sign bit of an int. The bytes 80 BB 00 00 give 0xBB80, which is 48000, on a machine of
        // either byte order.
        return static_cast<uint32_t>(raw[at]) | (static_cast<uint32_t>(raw[at + 1]) << 8) |
               (static_cast<uint32_t>(raw[at + 2]) << 16) | (static_cast<uint32_t>(raw[at + 3]) << 24);
    };
    Win32::WAVEFORMATEXTENSIBLE f;
    f.Format.wFormatTag = u16(0);
    f.Format.nChannels = u16(2);
    f.Format.nSamplesPerSec = u32(4);
    f.Format.nAvgBytesPerSec = u32(8);
    f.Format.nBlockAlign = u16(12);
    f.Format.wBitsPerSample = u16(14);
    f.Format.cbSize = u16(16);
    f.Samples.wValidBitsPerSample = u16(18);
    f.dwChannelMask = u32(20);
    f.SubFormat.Data1 = u32(24);
    f.SubFormat.Data2 = u16(28);
    f.SubFormat.Data3 = u16(30);
    std::memcpy(f.SubFormat.Data4, raw + 32, 8);
    format = f;
}

int CAudioBuffer::Serialize(Base::Stream* s) const {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    WriteFormat(s, m_format);
    Base::WritePrimitive(s, m_flags);
    Base::WritePrimitive(s, m_devicePosition);
    Base::WritePrimitive(s, m_qpcPosition);
    // The array writes its own length ahead of its bytes, so no length is written here.
    m_data->Serialize(s);
    return 1;
}

SmartPtr<CAudioBuffer> CAudioBuffer::Deserialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    Win32::WAVEFORMATEXTENSIBLE format;
    uint32_t flags = 0;
    uint64_t devicePosition = 0;
    uint64_t qpcPosition = 0;
    // The format, flags and positions are read outside the try block below, so a short read among
    // them reaches the caller as an exception and not as null.
    ReadFormat(s, format);
    Base::ReadPrimitive(s, flags);
    Base::ReadPrimitive(s, devicePosition);
    Base::ReadPrimitive(s, qpcPosition);
    // ByteArray::Deserialize checks the announced length against the bytes
    // left before it allocates; a short length prefix is a short record too.
    SmartPtr<ByteArray> data = new ByteArray(uint64_t{0});
    try {
        if (!data->Deserialize(s)) return nullptr;
    } catch (Base::IOException* e) {
        // Exceptions are thrown as pointers to heap objects, so the handler that ends one has to
        // delete it.
        delete e;
        return nullptr;
    }
    return new CAudioBuffer(format, flags, data, devicePosition, qpcPosition);
}

}  // namespace RemoteDisplay
