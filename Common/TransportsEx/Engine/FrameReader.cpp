#include "TransportsEx/Engine/FrameReader.h"

#include <algorithm>
#include <cstring>

#include "Base/Log.h"

namespace Transports {

namespace {

constexpr const char16_t* kErrorReceivingHeader = u"CBaseChannel - Error Receiving Header.";
constexpr const char16_t* kErrorReceivingPayload = u"CBaseChannel - Error Receiving Payload.";
// The first room given to a parameter block that grows.
constexpr uint64_t kFirstParamRoom = 4096;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsCallType(uint8_t type) {
    return type == static_cast<uint8_t>(PacketType::RpcCall) ||
           type == static_cast<uint8_t>(PacketType::RpcResponse);
}

}  // namespace

CFrameReader::CFrameReader()
    : m_Stage(Stage::Header),
      m_DiscardLargeBodies(false),
      m_Header{},
      m_HeaderFill(0),
      m_Length(0),
      m_BodyTaken(0),
      m_Last{},
      m_Bad(false),
      m_DropParams(false),
      m_Quiet(false),
      m_Field(Field::Value),
      m_Small{},
      m_SmallSize(0),
      m_SmallFill(0),
      m_NameLength(0),
      m_NameTaken(0),
      m_KeepName(false),
      m_SeenNul(false),
      m_NonAscii(false),
      m_ParamLength(0),
      m_ParamTaken(0),
      m_ReadyKind(FrameReadResult::NeedMore),
      m_LastFrameSize(0),
      m_DirectRoom(0) {}

CFrameReader::~CFrameReader() = default;

HeaderCheck CFrameReader::ValidateHeader(const uint8_t* header, uint32_t size) {
    if (!header || size != kPacketHeaderSize) return HeaderCheck::OtherError;
    if (U16(header) != kPacketSignature) return HeaderCheck::BadSignature;
    const uint8_t type = header[2];
    if (type < static_cast<uint8_t>(PacketType::Ping) || type > static_cast<uint8_t>(PacketType::RpcResponse))
        return HeaderCheck::BadType;
    const uint32_t length = U32(header + 8);
    if (length < 1 || length > kMaxPacketLength) return HeaderCheck::BadSize;
    return HeaderCheck::Valid;
}

const char16_t* CFrameReader::HeaderCheckText(HeaderCheck check) {
    switch (check) {
        case HeaderCheck::Valid: return nullptr;
        case HeaderCheck::OtherError: return u"CBaseChannel::ValidateHeader - Other error";
        case HeaderCheck::BadSignature: return u"CBaseChannel::ValidateHeader - Invalid header signature";
        case HeaderCheck::BadType: return u"CBaseChannel::ValidateHeader - Invalid header type";
        case HeaderCheck::BadSize: return u"CBaseChannel::ValidateHeader - Invalid header size";
    }
    return nullptr;
}

void CFrameReader::Reset() {
    m_Stage = Stage::Header;
    m_HeaderFill = 0;
    m_Packet = nullptr;
    m_Params = nullptr;
    m_Name.clear();
    m_Bad = false;
    m_DropParams = false;
    m_DirectRoom = 0;
}

void CFrameReader::ReportReadFailure() {
    if (m_Stage == Stage::Header) {
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", HeaderCheckText(HeaderCheck::OtherError));
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", kErrorReceivingHeader);
    } else if (m_Stage != Stage::Refused) {
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", kErrorReceivingPayload);
    }
    Reset();
}

Base::SmartPtr<CPacket> CFrameReader::TakePacket() {
    Base::SmartPtr<CPacket> packet = m_Ready;
    m_Ready = nullptr;
    return packet;
}

void CFrameReader::AcceptHeader() {
    const HeaderCheck check = ValidateHeader(m_Header, kPacketHeaderSize);
    if (check != HeaderCheck::Valid) {
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", HeaderCheckText(check));
        Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", kErrorReceivingHeader);
        m_Stage = Stage::Refused;
        return;
    }
    const uint32_t length = U32(m_Header + 8);
    m_Quiet = false;
    StartBody(m_Header[2], m_Header[3], m_Header[4], length,
              m_DiscardLargeBodies && IsCallType(m_Header[2]) && length > kDiscardThreshold);
}

void CFrameReader::BeginBody(uint8_t type, uint8_t compressionType, uint8_t flags, uint32_t length) {
    m_Quiet = true;
    m_HeaderFill = 0;
    StartBody(type, compressionType, flags, length, false);
}

void CFrameReader::StartBody(uint8_t type, uint8_t compressionType, uint8_t flags, uint32_t length,
                             bool dropParams) {
    m_Packet = new CPacket();
    m_Packet->m_Type = static_cast<PacketType>(type);
    m_Packet->m_CompressionType = static_cast<CompressionType>(compressionType);
    m_Packet->m_Flags = flags;
    m_Length = length;
    m_BodyTaken = 0;
    m_Last[0] = m_Last[1] = 0;
    m_Bad = false;
    m_DropParams = dropParams;
    m_Name.clear();
    m_Params = nullptr;
    m_DirectRoom = 0;
    if (type == static_cast<uint8_t>(PacketType::Ping) || type == static_cast<uint8_t>(PacketType::Pong)) {
        StartField(Field::Value, 4);
    } else if (IsCallType(type)) {
        StartField(Field::CallNumber, 2);
    } else {
        MarkBad();
    }
}

void CFrameReader::StartField(Field field, uint32_t size) {
    if (m_Length - m_BodyTaken < size) {
        MarkBad();  // the field does not fit the body
        return;
    }
    m_Stage = Stage::Small;
    m_Field = field;
    m_SmallSize = size;
    m_SmallFill = 0;
}

void CFrameReader::MarkBad() {
    m_Bad = true;
    m_Stage = Stage::Rest;
    m_Params = nullptr;
    m_Name.clear();
    m_Name.shrink_to_fit();
    m_DirectRoom = 0;
}

void CFrameReader::CountBody(const uint8_t* data, uint32_t n) {
    if (n >= 2) {
        m_Last[0] = data[n - 2];
        m_Last[1] = data[n - 1];
    } else if (n == 1) {
        m_Last[0] = m_Last[1];
        m_Last[1] = data[0];
    }
    m_BodyTaken += n;
}

void CFrameReader::FieldDone() {
    const uint32_t left = m_Length - m_BodyTaken;
    switch (m_Field) {
        case Field::Value:
            m_Packet->m_Value = U32(m_Small);
            StartField(Field::PingCheck, 2);
            return;
        case Field::PingCheck:
        case Field::Check:
            if (U16(m_Small) != kPacketTrailer) {
                MarkBad();
            } else {
                m_Stage = Stage::Rest;
            }
            return;
        case Field::CallNumber:
            m_Packet->m_CallNumber = U16(m_Small);
            StartField(Field::NameLength, 4);
            return;
        case Field::NameLength: {
            // The block rule: N < (bytes remaining before the count) - 4,
            // that is N below the bytes left now. N = 0 cannot hold the NUL.
            const uint32_t n = U32(m_Small);
            if (n == 0 || n >= left) {
                MarkBad();
                return;
            }
            m_NameLength = n;
            m_NameTaken = 0;
            m_SeenNul = false;
            m_NonAscii = false;
            m_KeepName = !(m_DropParams && n > kDiscardThreshold);
            m_Stage = Stage::Name;
            return;
        }
        case Field::ParamLength: {
            // The block rule (M below the bytes left) and the trailer right
            // after the parameters inside the body: M + 2 <= bytes left.
            const uint32_t m = U32(m_Small);
            if (static_cast<uint64_t>(m) + kPacketTrailerSize > left) {
                MarkBad();
                return;
            }
            m_ParamLength = m;
            m_ParamTaken = 0;
            if (!m_DropParams) {
                m_Params = new Base::ByteArray(static_cast<uint64_t>(0));
                // A block the pool already holds costs nothing new: take it
                // at full size so the block never grows. Otherwise nothing is
                // reserved here; the block grows as its bytes arrive.
                m_Params->ReserveFromPool(m);
            }
            m_Stage = Stage::Params;
            if (m == 0) ParamsDone();
            return;
        }
    }
}

void CFrameReader::NameDone() {
    if (!m_SeenNul || m_NonAscii) {
        MarkBad();
        return;
    }
    if (m_KeepName) {
        std::u16string wide(m_Name.size(), u'\0');
        for (size_t i = 0; i < m_Name.size(); ++i) wide[i] = static_cast<char16_t>(m_Name[i]);
        m_Packet->m_Name = Base::String(std::u16string_view(wide));
    }
    m_Name.clear();
    m_Name.shrink_to_fit();
    StartField(Field::ParamLength, 4);
}

void CFrameReader::ParamsDone() {
    if (!m_DropParams) {
        if (m_Params->get_Length() != m_ParamLength && !m_Params->Resize(m_ParamLength)) {
            MarkBad();  // shrinking keeps the storage; cannot fail, but stay safe
            return;
        }
        m_Packet->m_Parameters = m_Params;
        m_Params = nullptr;
    }
    m_DirectRoom = 0;
    StartField(Field::Check, 2);
}

bool CFrameReader::GrowParams(uint64_t needed) {
    const uint64_t have = m_Params->get_Length();
    if (needed <= have) return true;
    uint64_t target = std::max<uint64_t>(have * 2, kFirstParamRoom);
    target = std::max(target, needed);
    target = std::min<uint64_t>(target, m_ParamLength);
    if (target < needed) target = needed;
    return m_Params->ResizePooled(target) != 0;
}

FrameReadResult CFrameReader::FinishFrame() {
    m_LastFrameSize = kPacketHeaderSize + m_Length;
    const bool trailerOk = m_Last[0] == (kPacketTrailer & 0xFF) && m_Last[1] == (kPacketTrailer >> 8);
    FrameReadResult result;
    if (!m_Bad && m_Stage == Stage::Rest && trailerOk) {
        result = m_DropParams ? FrameReadResult::Discarded : FrameReadResult::Frame;
        m_Ready = m_Packet;
    } else {
        if (!m_Quiet) Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", kErrorReceivingPayload);
        result = FrameReadResult::Malformed;
        m_Ready = nullptr;
    }
    m_ReadyKind = result;
    m_Packet = nullptr;
    m_Params = nullptr;
    m_Name.clear();
    m_Bad = false;
    m_DropParams = false;
    m_DirectRoom = 0;
    m_Stage = Stage::Header;
    m_HeaderFill = 0;
    return result;
}

FrameReadResult CFrameReader::Feed(const uint8_t* data, uint32_t size, uint32_t* consumed) {
    uint32_t at = 0;
    auto done = [&](FrameReadResult r) {
        if (consumed) *consumed = at;
        return r;
    };
    if (!data) size = 0;
    m_DirectRoom = 0;
    if (m_Stage == Stage::Refused) return done(FrameReadResult::Refused);
    while (at < size) {
        const uint32_t avail = size - at;
        const uint8_t* p = data + at;
        switch (m_Stage) {
            case Stage::Refused:
                return done(FrameReadResult::Refused);
            case Stage::Header: {
                const uint32_t n = std::min(kPacketHeaderSize - m_HeaderFill, avail);
                std::memcpy(m_Header + m_HeaderFill, p, n);
                m_HeaderFill += n;
                at += n;
                if (m_HeaderFill == kPacketHeaderSize) {
                    m_HeaderFill = 0;
                    AcceptHeader();
                    if (m_Stage == Stage::Refused) return done(FrameReadResult::Refused);
                }
                continue;  // a body is never empty: Length >= 1
            }
            case Stage::Small: {
                const uint32_t n = std::min(m_SmallSize - m_SmallFill, avail);
                std::memcpy(m_Small + m_SmallFill, p, n);
                m_SmallFill += n;
                CountBody(p, n);
                at += n;
                if (m_SmallFill == m_SmallSize) FieldDone();
                break;
            }
            case Stage::Name: {
                const uint32_t n = std::min(m_NameLength - m_NameTaken, avail);
                uint32_t textEnd = 0;  // bytes of this piece that belong to the text before the NUL
                for (uint32_t i = 0; i < n && !m_SeenNul; ++i) {
                    if (p[i] == 0) {
                        m_SeenNul = true;
                    } else {
                        // Not ASCII, or a control character (a name goes
                        // into log lines as it stands): the frame is
                        // malformed.
                        if (p[i] > 0x7F || p[i] < 0x20) m_NonAscii = true;
                        textEnd = i + 1;
                    }
                }
                if (m_KeepName && !m_NonAscii && textEnd > 0) m_Name.append(reinterpret_cast<const char*>(p), textEnd);
                m_NameTaken += n;
                CountBody(p, n);
                at += n;
                if (m_NameTaken == m_NameLength) NameDone();
                break;
            }
            case Stage::Params: {
                const uint32_t n = std::min(m_ParamLength - m_ParamTaken, avail);
                if (!m_DropParams) {
                    if (!GrowParams(static_cast<uint64_t>(m_ParamTaken) + n)) {
                        MarkBad();  // no memory for the block: the frame cannot be kept
                        break;
                    }
                    Base::CopyMemory(m_Params->get_Data() + m_ParamTaken, p, n);
                }
                m_ParamTaken += n;
                CountBody(p, n);
                at += n;
                if (m_ParamTaken == m_ParamLength) ParamsDone();
                break;
            }
            case Stage::Rest: {
                const uint32_t n = std::min(m_Length - m_BodyTaken, avail);
                CountBody(p, n);
                at += n;
                break;
            }
        }
        if (m_BodyTaken == m_Length && m_Stage != Stage::Header) return done(FinishFrame());
    }
    return done(FrameReadResult::NeedMore);
}

uint8_t* CFrameReader::GetDirectBuffer(uint32_t wanted, uint32_t* room) {
    if (room) *room = 0;
    m_DirectRoom = 0;
    if (m_Stage != Stage::Params || m_DropParams || !m_Params) return nullptr;
    const uint32_t left = m_ParamLength - m_ParamTaken;
    if (left == 0) return nullptr;
    const uint32_t want = std::max<uint32_t>(1, std::min(wanted, left));
    if (!GrowParams(static_cast<uint64_t>(m_ParamTaken) + want)) return nullptr;
    const uint64_t space = m_Params->get_Length() - m_ParamTaken;
    m_DirectRoom = static_cast<uint32_t>(std::min<uint64_t>(space, left));
    if (room) *room = m_DirectRoom;
    return m_Params->get_Data() + m_ParamTaken;
}

bool CFrameReader::CommitDirect(uint32_t count) {
    if (count > m_DirectRoom || m_Stage != Stage::Params || !m_Params) {
        m_DirectRoom = 0;
        return count == 0;
    }
    const uint8_t* p = m_Params->get_Data() + m_ParamTaken;
    m_ParamTaken += count;
    CountBody(p, count);
    m_DirectRoom = 0;
    if (m_ParamTaken == m_ParamLength) ParamsDone();
    // The trailer follows the parameters, so the frame cannot end here.
    return true;
}

}  // namespace Transports
