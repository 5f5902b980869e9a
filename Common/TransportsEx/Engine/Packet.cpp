#include "TransportsEx/Engine/Packet.h"

#include <cstring>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"
#include "TransportsEx/Engine/FrameReader.h"

namespace Transports {

namespace {

void PutU16(uint8_t*& p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p += 2;
}

void PutU32(uint8_t*& p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    p += 4;
}

bool IsCall(PacketType t) { return t == PacketType::RpcCall || t == PacketType::RpcResponse; }
bool IsPing(PacketType t) { return t == PacketType::Ping || t == PacketType::Pong; }

// The frame size in 64 bits (0 for an unknown type).
uint64_t FrameSize64(const CPacket& packet) {
    if (IsPing(packet.m_Type)) return kPingFrameSize;
    if (IsCall(packet.m_Type)) {
        const uint64_t params = packet.m_Parameters ? packet.m_Parameters->get_Length() : 0;
        return 25u + static_cast<uint64_t>(packet.m_Name.get_Length()) + params;
    }
    return 0;
}

}  // namespace

CPacket::CPacket()
    : m_Type(PacketType::None),
      m_CompressionType(CompressionType::None),
      m_Flags(0),
      m_Value(0),
      m_CallNumber(0),
      m_Name(),
      m_Parameters(new Base::ByteArray(static_cast<uint64_t>(0))) {}

CPacket::~CPacket() = default;

void CPacket::InitRpcCallPacket(uint16_t callNumber, const char16_t* functionName,
                                Base::SmartPtr<Base::ByteArray> inputParameters) {
    if (!functionName) HV_THROW(new Base::ArgumentNullException(u"Argument FunctionName is NULL"));
    if (!inputParameters) HV_THROW(new Base::ArgumentNullException(u"Argument InputParameters is NULL"));
    m_Type = PacketType::RpcCall;
    m_CallNumber = callNumber;
    m_Name = Base::String(functionName);
    m_Parameters = inputParameters;
}

void CPacket::InitRpcResponsePacket(uint16_t callNumber, const char16_t* functionName,
                                    Base::SmartPtr<Base::ByteArray> outputParameters) {
    if (!functionName) HV_THROW(new Base::ArgumentNullException(u"Argument FunctionName is NULL"));
    if (!outputParameters) HV_THROW(new Base::ArgumentNullException(u"Argument OutputParameters is NULL"));
    m_Type = PacketType::RpcResponse;
    m_CallNumber = callNumber;
    m_Name = Base::String(functionName);
    m_Parameters = outputParameters;
}

uint32_t CPacket::GetFrameSize() const {
    const uint64_t size = FrameSize64(*this);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

bool CPacket::IsSendable() const {
    const uint64_t size = FrameSize64(*this);
    return size != 0 && size - kPacketHeaderSize <= kMaxPacketLength;
}

int CPacket::Serialize(uint8_t* buffer, uint32_t bufferSize) const {
    if (!buffer || !IsSendable()) return 0;
    const uint32_t size = GetFrameSize();
    if (bufferSize < size) return 0;
    const Base::ByteArray* params = m_Parameters.Get();
    const uint32_t m = params ? static_cast<uint32_t>(params->get_Length()) : 0;
    if (IsCall(m_Type) && m > 0 && !params->get_Data()) return 0;  // storage missing

    uint8_t* p = buffer;
    PutU16(p, kPacketSignature);
    *p++ = static_cast<uint8_t>(m_Type);
    *p++ = static_cast<uint8_t>(m_CompressionType);
    *p++ = m_Flags;
    *p++ = 0;
    *p++ = 0;
    *p++ = 0;
    PutU32(p, size - kPacketHeaderSize);
    if (IsPing(m_Type)) {
        PutU32(p, m_Value);
    } else {
        PutU16(p, m_CallNumber);
        const std::u16string_view name = m_Name.View();
        const uint32_t n = static_cast<uint32_t>(name.size()) + 1;
        PutU32(p, n);
        // Narrowed in place, one byte per character; what is not ASCII text
        // (and an embedded NUL) becomes '?', so N bytes hold exactly one NUL.
        for (char16_t c : name) *p++ = (c >= 1 && c <= 0x7F) ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?');
        *p++ = 0;
        PutU32(p, m);
        if (m > 0) Base::CopyMemory(p, params->get_Data(), m);
        p += m;
    }
    PutU16(p, kPacketTrailer);
    return 1;
}

int CPacket::Parse(const uint8_t* header, const uint8_t* body, uint32_t length) {
    if (!header || (!body && length > 0) || length == 0) return 0;
    const uint8_t type = header[2];
    if (!IsPing(static_cast<PacketType>(type)) && !IsCall(static_cast<PacketType>(type))) return 0;
    CFrameReader reader;
    reader.BeginBody(type, header[3], header[4], length);
    uint32_t used = 0;
    if (reader.Feed(body, length, &used) != FrameReadResult::Frame || used != length) return 0;
    Base::SmartPtr<CPacket> parsed = reader.TakePacket();
    m_Type = parsed->m_Type;
    m_CompressionType = parsed->m_CompressionType;
    m_Flags = parsed->m_Flags;
    m_Value = parsed->m_Value;
    m_CallNumber = parsed->m_CallNumber;
    m_Name = parsed->m_Name;
    m_Parameters = parsed->m_Parameters;
    return 1;
}

}  // namespace Transports
