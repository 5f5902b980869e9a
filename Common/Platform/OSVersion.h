#pragma once
// Platform::COSVersion: which Windows release this program counts as running
// on. Every version-dependent decision tests the running release against a
// mask of release bits (IsOneOf); the metrics report sends the release's own
// bit (GetVersionBit).
//
// On Linux the running system reports itself as a supported client release
// later than Windows 10: Windows NT platform, version 10.1, build 0, no
// service pack, workstation, and the 64-bit processor architecture (AMD64) in
// a 64-bit build. Its bit is OSVersionBit::LaterClient (0x10000000), which is
// in every mask of OSVersionMask.
//
// The classification is a pure function of OSVersionFacts (Classify,
// ConditionHolds), so any release can be described and tested; a
// COSVersion can also be built over given facts.
#include <cstdint>

#include "Base/Object.h"

namespace Platform {

// The release bits: the only values GetVersionBit returns.
namespace OSVersionBit {
constexpr uint32_t Windows95 = 0x1;               // 9x 4.0
constexpr uint32_t Windows98 = 0x2;               // 9x 4.10
constexpr uint32_t WindowsMe = 0x4;               // 9x 4.90
constexpr uint32_t WindowsNT4 = 0x8;              // NT 4.x
constexpr uint32_t Windows2000 = 0x10;            // NT 5.0
constexpr uint32_t WindowsXP = 0x20;              // NT 5.1
constexpr uint32_t WindowsXPx64 = 0x40;           // NT 5.2 workstation, AMD64
constexpr uint32_t WindowsServer2003 = 0x80;      // NT 5.2 server, not R2
constexpr uint32_t WindowsServer2003R2 = 0x100;   // NT 5.2 server, R2
constexpr uint32_t WindowsVista = 0x200;          // NT 6.0 workstation
constexpr uint32_t WindowsServer2008 = 0x400;     // NT 6.0 server
constexpr uint32_t WindowsServer2008R2 = 0x800;   // NT 6.1 server
constexpr uint32_t Windows7 = 0x1000;             // NT 6.1 workstation
constexpr uint32_t Windows8 = 0x2000;             // NT 6.2 workstation
constexpr uint32_t WindowsServer2012 = 0x4000;    // NT 6.2 server
constexpr uint32_t Windows81 = 0x8000;            // NT 6.3 workstation
constexpr uint32_t WindowsServer2012R2 = 0x10000; // NT 6.3 server
constexpr uint32_t Windows10 = 0x20000;           // NT 10.0 workstation, build < 22000
constexpr uint32_t WindowsServer2016 = 0x40000;   // NT 10.0 server, builds 14393..17676
constexpr uint32_t WindowsServer2019 = 0x80000;   // NT 10.0 server, builds 17677..20347
constexpr uint32_t Windows11 = 0x100000;          // NT 10.0 workstation, build >= 22000
constexpr uint32_t WindowsServer2022 = 0x200000;  // NT 10.0 server, build >= 20348
constexpr uint32_t LaterClient = 0x10000000;      // NT workstation above 10.0
constexpr uint32_t LaterServer = 0x20000000;      // NT server above 10.0
}  // namespace OSVersionBit

// The masks the system tests.
namespace OSVersionMask {
// XP (32-bit), Server 2003 / 2003 R2, and everything from Vista / Server 2008
// on: where the platform starts and the application runs.
constexpr uint32_t Supported = 0x303FFFA0;
// Vista / Server 2008 and later: folder defaults, elevation of the updater.
constexpr uint32_t VistaAndLater = 0x303FFE00;
// Windows 8 / Server 2012 and later: the screen-capture method.
constexpr uint32_t Windows8AndLater = 0x303FE000;
// Client releases from Vista on: the desktop-composition test.
constexpr uint32_t ClientVistaAndLater = 0x1012B200;
// Client releases from Windows 7 on: the newer system icon set.
constexpr uint32_t ClientWindows7AndLater = 0x1012B000;
}  // namespace OSVersionMask

// What the classifier reads about a system.
struct OSVersionFacts {
    int valid = 0;                      // the version query succeeded
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = 0;            // VER_PLATFORM_WIN32_NT, VER_PLATFORM_WIN32_WINDOWS
    uint16_t servicePackMajor = 0;
    uint8_t productType = 0;            // VER_NT_WORKSTATION; anything else is a server
    uint16_t processorArchitecture = 0; // native architecture, PROCESSOR_ARCHITECTURE_*
    int serverR2 = 0;                   // what GetSystemMetrics (SM_SERVERR2) reports
};

class COSVersion : public virtual Base::Object {
public:
    // The running system (see the top); never throws.
    COSVersion();
    // A system with the given facts. When they are not valid, every number
    // is taken as 0, as after a failed query.
    explicit COSVersion(const OSVersionFacts& facts);

    // TRUE when the release's condition holds for at least one bit of mask
    // (bits that stand for no release are ignored); FALSE for every mask when
    // the object is not valid. The same as testing GetVersionBit against it.
    int IsOneOf(uint32_t mask) const;
    // The release's one bit, 0 when none matches or the object is not valid.
    uint32_t GetVersionBit() const;

    int get_IsValid() const { return m_Facts.valid ? 1 : 0; }
    uint32_t get_MajorVersion() const { return m_Facts.majorVersion; }
    uint32_t get_MinorVersion() const { return m_Facts.minorVersion; }
    uint32_t get_BuildNumber() const { return m_Facts.buildNumber; }
    int get_Is64Bit() const { return m_Is64Bit; }
    int get_ServicePackMajor() const { return m_Facts.servicePackMajor; }
    const OSVersionFacts& get_Facts() const { return m_Facts; }

    // The facts this system reports (see the top).
    static OSVersionFacts QueryRunningSystem();
    // Whether the release of `bit` (one of OSVersionBit) is the one the facts
    // describe; FALSE for any other value and for facts that are not valid.
    static int ConditionHolds(uint32_t bit, const OSVersionFacts& facts);
    // The first bit of `mask`, in ascending order, whose condition holds; 0
    // when none does.
    static uint32_t FirstMatch(const OSVersionFacts& facts, uint32_t mask);
    // The release bit of the facts (FirstMatch over every bit).
    static uint32_t Classify(const OSVersionFacts& facts);

private:
    OSVersionFacts m_Facts;
    int m_Is64Bit;
};

}  // namespace Platform
