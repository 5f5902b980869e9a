#include "Platform/OSVersion.h"

#include "OsLayer/Win32Values.h"

namespace Platform {

namespace {

bool IsNT(const OSVersionFacts& f) { return f.platformId == Win32::VER_PLATFORM_WIN32_NT; }
bool Is9x(const OSVersionFacts& f) { return f.platformId == Win32::VER_PLATFORM_WIN32_WINDOWS; }
bool IsWorkstation(const OSVersionFacts& f) { return f.productType == Win32::VER_NT_WORKSTATION; }
bool IsVersion(const OSVersionFacts& f, uint32_t major, uint32_t minor) {
    return f.majorVersion == major && f.minorVersion == minor;
}
bool IsNTVersion(const OSVersionFacts& f, uint32_t major, uint32_t minor) { return IsNT(f) && IsVersion(f, major, minor); }
// Above 10.0: major 10 with a minor above 0, or major 11 or more.
bool IsAfter10(const OSVersionFacts& f) {
    return (f.majorVersion == 10 && f.minorVersion > 0) || f.majorVersion >= 11;
}
bool InBuilds(const OSVersionFacts& f, uint32_t first, uint32_t last) {
    return f.buildNumber >= first && f.buildNumber <= last;
}

}  // namespace

OSVersionFacts COSVersion::QueryRunningSystem() {
    OSVersionFacts f;
    f.valid = 1;
    f.platformId = Win32::VER_PLATFORM_WIN32_NT;
    f.majorVersion = 10;
    f.minorVersion = 1;
    f.buildNumber = 0;
    f.servicePackMajor = 0;
    f.productType = Win32::VER_NT_WORKSTATION;
    f.processorArchitecture =
        sizeof(void*) == 8 ? Win32::PROCESSOR_ARCHITECTURE_AMD64 : Win32::PROCESSOR_ARCHITECTURE_INTEL;
    f.serverR2 = 0;
    return f;
}

COSVersion::COSVersion() : COSVersion(QueryRunningSystem()) {}

COSVersion::COSVersion(const OSVersionFacts& facts) : m_Facts(facts), m_Is64Bit(0) {
    if (!m_Facts.valid) {
        m_Facts = OSVersionFacts();  // a failed query leaves every number 0
        return;
    }
    m_Facts.valid = 1;
    m_Is64Bit = m_Facts.processorArchitecture == Win32::PROCESSOR_ARCHITECTURE_AMD64 ? 1 : 0;
}

int COSVersion::ConditionHolds(uint32_t bit, const OSVersionFacts& f) {
    namespace B = OSVersionBit;
    if (!f.valid) return 0;
    const bool ws = IsWorkstation(f);
    bool holds = false;
    switch (bit) {
        case B::Windows95: holds = Is9x(f) && IsVersion(f, 4, 0); break;
        case B::Windows98: holds = Is9x(f) && IsVersion(f, 4, 10); break;
        case B::WindowsMe: holds = Is9x(f) && IsVersion(f, 4, 90); break;
        case B::WindowsNT4: holds = IsNT(f) && f.majorVersion == 4; break;
        case B::Windows2000: holds = IsNTVersion(f, 5, 0); break;
        case B::WindowsXP: holds = IsNTVersion(f, 5, 1); break;
        case B::WindowsXPx64:
            holds = IsNTVersion(f, 5, 2) && ws && f.processorArchitecture == Win32::PROCESSOR_ARCHITECTURE_AMD64;
            break;
        // The R2 flag is consulted only once the other conditions hold.
        case B::WindowsServer2003: holds = IsNTVersion(f, 5, 2) && !ws && f.serverR2 == 0; break;
        case B::WindowsServer2003R2: holds = IsNTVersion(f, 5, 2) && !ws && f.serverR2 != 0; break;
        case B::WindowsVista: holds = IsNTVersion(f, 6, 0) && ws; break;
        case B::WindowsServer2008: holds = IsNTVersion(f, 6, 0) && !ws; break;
        case B::WindowsServer2008R2: holds = IsNTVersion(f, 6, 1) && !ws; break;
        case B::Windows7: holds = IsNTVersion(f, 6, 1) && ws; break;
        case B::Windows8: holds = IsNTVersion(f, 6, 2) && ws; break;
        case B::WindowsServer2012: holds = IsNTVersion(f, 6, 2) && !ws; break;
        case B::Windows81: holds = IsNTVersion(f, 6, 3) && ws; break;
        case B::WindowsServer2012R2: holds = IsNTVersion(f, 6, 3) && !ws; break;
        case B::Windows10: holds = IsNTVersion(f, 10, 0) && ws && f.buildNumber < 22000; break;
        case B::WindowsServer2016: holds = IsNTVersion(f, 10, 0) && !ws && InBuilds(f, 14393, 17676); break;
        case B::WindowsServer2019: holds = IsNTVersion(f, 10, 0) && !ws && InBuilds(f, 17677, 20347); break;
        case B::Windows11: holds = IsNTVersion(f, 10, 0) && ws && f.buildNumber >= 22000; break;
        case B::WindowsServer2022: holds = IsNTVersion(f, 10, 0) && !ws && f.buildNumber >= 20348; break;
        case B::LaterClient: holds = IsNT(f) && ws && IsAfter10(f); break;
        case B::LaterServer: holds = IsNT(f) && !ws && IsAfter10(f); break;
        default: holds = false; break;
    }
    return holds ? 1 : 0;
}

uint32_t COSVersion::FirstMatch(const OSVersionFacts& facts, uint32_t mask) {
    if (!facts.valid) return 0;
    for (int i = 0; i < 32; ++i) {
        const uint32_t bit = 1u << i;
        if ((mask & bit) && ConditionHolds(bit, facts)) return bit;
    }
    return 0;
}

uint32_t COSVersion::Classify(const OSVersionFacts& facts) { return FirstMatch(facts, 0xFFFFFFFFu); }

int COSVersion::IsOneOf(uint32_t mask) const { return FirstMatch(m_Facts, mask) != 0 ? 1 : 0; }

uint32_t COSVersion::GetVersionBit() const { return Classify(m_Facts); }

}  // namespace Platform
