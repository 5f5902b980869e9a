// COSVersion: the release table over described systems, and the Linux report.
#include <gtest/gtest.h>

#include "Base/SmartPtr.h"
#include "OsLayer/Win32Values.h"
#include "Platform/OSVersion.h"

namespace {

using Platform::COSVersion;
using Platform::OSVersionFacts;
namespace Bit = Platform::OSVersionBit;
namespace Mask = Platform::OSVersionMask;

// Typed to match the parameters of the helpers below, so the rows pass them with no narrowing
// conversion.
constexpr uint8_t kWorkstation = Win32::VER_NT_WORKSTATION;
constexpr uint8_t kServer = Win32::VER_NT_SERVER;
constexpr uint8_t kDomainController = Win32::VER_NT_DOMAIN_CONTROLLER;
constexpr uint16_t kX86 = Win32::PROCESSOR_ARCHITECTURE_INTEL;
constexpr uint16_t kAmd64 = Win32::PROCESSOR_ARCHITECTURE_AMD64;

// Marks the record valid, since facts with valid at 0 classify as 0 whatever numbers they carry.
// Fields without a parameter, such as servicePackMajor, keep what OSVersionFacts gives them; a
// test that needs them sets them afterwards.
OSVersionFacts Facts(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build, uint8_t product,
                     uint16_t arch = kX86, int serverR2 = 0) {
    OSVersionFacts f;
    f.valid = 1;
    f.platformId = platform;
    f.majorVersion = major;
    f.minorVersion = minor;
    f.buildNumber = build;
    f.productType = product;
    f.processorArchitecture = arch;
    f.serverR2 = serverR2;
    return f;
}
OSVersionFacts NT(uint32_t major, uint32_t minor, uint32_t build, uint8_t product, uint16_t arch = kX86,
                  int serverR2 = 0) {
    return Facts(Win32::VER_PLATFORM_WIN32_NT, major, minor, build, product, arch, serverR2);
}
// Only the minor version tells these systems apart: 0, 10 and 90 are releases, 50 is not. The
// build number and the product type are the same in all of these rows.
OSVersionFacts Win9x(uint32_t minor) { return Facts(Win32::VER_PLATFORM_WIN32_WINDOWS, 4, minor, 950, 0); }

// One described system and the single bit it must classify as; the text only labels failures.
struct Release {
    const char* what;
    OSVersionFacts facts;
    uint32_t bit;  // 0: no release
};

// Neighbouring rows pin both sides of a build limit: 21999 is still Windows 10 and 22000 is
// Windows 11; for servers 17676/17677 and 20347/20348 do the same. Version 5.2 needs more than its
// number: with build 3790 throughout, product type, architecture and serverR2 lead to four
// different results. Build 26100 on a server shares the bit of Windows Server 2022, so the bits
// cannot tell those two apart.
const Release kReleases[] = {
    {"Windows 95", Win9x(0), Bit::Windows95},
    {"Windows 98", Win9x(10), Bit::Windows98},
    {"Windows Me", Win9x(90), Bit::WindowsMe},
    {"Windows 9x, unknown minor", Win9x(50), 0},
    {"Windows NT 4.0", NT(4, 0, 1381, kWorkstation), Bit::WindowsNT4},
    {"Windows NT 4.0 server, other minor", NT(4, 1, 1381, kServer), Bit::WindowsNT4},
    {"Windows 2000", NT(5, 0, 2195, kWorkstation), Bit::Windows2000},
    {"Windows XP", NT(5, 1, 2600, kWorkstation), Bit::WindowsXP},
    {"Windows XP x64", NT(5, 2, 3790, kWorkstation, kAmd64), Bit::WindowsXPx64},
    {"NT 5.2 workstation on x86", NT(5, 2, 3790, kWorkstation, kX86), 0},
    {"Windows Server 2003", NT(5, 2, 3790, kServer), Bit::WindowsServer2003},
    {"Windows Server 2003 R2", NT(5, 2, 3790, kServer, kAmd64, 1), Bit::WindowsServer2003R2},
    {"Windows Vista", NT(6, 0, 6002, kWorkstation), Bit::WindowsVista},
    {"Windows Server 2008", NT(6, 0, 6002, kServer), Bit::WindowsServer2008},
    {"Windows Server 2008 R2", NT(6, 1, 7601, kDomainController, kAmd64), Bit::WindowsServer2008R2},
    {"Windows 7", NT(6, 1, 7601, kWorkstation, kAmd64), Bit::Windows7},
    {"Windows 8", NT(6, 2, 9200, kWorkstation), Bit::Windows8},
    {"Windows Server 2012", NT(6, 2, 9200, kServer), Bit::WindowsServer2012},
    {"Windows 8.1", NT(6, 3, 9600, kWorkstation), Bit::Windows81},
    {"Windows Server 2012 R2", NT(6, 3, 9600, kServer), Bit::WindowsServer2012R2},
    {"Windows 10 19045", NT(10, 0, 19045, kWorkstation, kAmd64), Bit::Windows10},
    {"Windows 10 21999", NT(10, 0, 21999, kWorkstation, kAmd64), Bit::Windows10},
    {"Windows 11 22000", NT(10, 0, 22000, kWorkstation, kAmd64), Bit::Windows11},
    {"Windows 11 22631", NT(10, 0, 22631, kWorkstation, kAmd64), Bit::Windows11},
    {"NT 10.0 server below 14393", NT(10, 0, 10240, kServer, kAmd64), 0},
    {"Windows Server 2016", NT(10, 0, 14393, kServer, kAmd64), Bit::WindowsServer2016},
    {"Windows Server 2016, last build", NT(10, 0, 17676, kServer, kAmd64), Bit::WindowsServer2016},
    {"Windows Server 2019", NT(10, 0, 17763, kServer, kAmd64), Bit::WindowsServer2019},
    {"Windows Server 2019, first build", NT(10, 0, 17677, kServer, kAmd64), Bit::WindowsServer2019},
    {"Windows Server 2019, last build", NT(10, 0, 20347, kServer, kAmd64), Bit::WindowsServer2019},
    {"Windows Server 2022", NT(10, 0, 20348, kServer, kAmd64), Bit::WindowsServer2022},
    {"Windows Server 2025", NT(10, 0, 26100, kServer, kAmd64), Bit::WindowsServer2022},
    {"NT 10.1 workstation", NT(10, 1, 0, kWorkstation, kAmd64), Bit::LaterClient},
    {"NT 11.0 workstation", NT(11, 0, 30000, kWorkstation, kAmd64), Bit::LaterClient},
    {"NT 10.1 server", NT(10, 1, 0, kServer, kAmd64), Bit::LaterServer},
    {"NT 12.0 server", NT(12, 0, 0, kServer, kAmd64), Bit::LaterServer},
    {"NT 6.4 (never released)", NT(6, 4, 9841, kWorkstation), 0},
    {"NT 3.51", NT(3, 51, 1057, kWorkstation), 0},
    {"unknown platform", Facts(3, 10, 0, 19045, kWorkstation), 0},
};

// Asks the constructed object and the static functions about the same facts, so the two routes
// cannot drift apart unnoticed.
TEST(OSVersion, EachReleaseHasItsOneBit) {
    for (const Release& r : kReleases) {
        COSVersion v(r.facts);
        EXPECT_EQ(v.GetVersionBit(), r.bit) << r.what;
        EXPECT_EQ(COSVersion::Classify(r.facts), r.bit) << r.what;
        // Exactly the release's own bit holds, in IsOneOf as in ConditionHolds.
        for (int i = 0; i < 32; ++i) {
            // The unsigned 1 matters: i reaches 31, and the top bit does not fit a signed int.
            const uint32_t bit = 1u << i;
            // For a row whose bit is 0 this is 0 in all 32 rounds, because a shifted 1 is never 0.
            const int expected = bit == r.bit ? 1 : 0;
            EXPECT_EQ(COSVersion::ConditionHolds(bit, r.facts), expected) << r.what << " bit " << i;
            EXPECT_EQ(v.IsOneOf(bit), expected) << r.what << " bit " << i;
        }
        EXPECT_EQ(v.IsOneOf(0), 0) << r.what;
        // A full mask accepts every known release, yet a system without a bit still fails it:
        // IsOneOf needs a real match, not just a generous mask.
        EXPECT_EQ(v.IsOneOf(0xFFFFFFFFu), r.bit ? 1 : 0) << r.what;
        // Everything except the release's own bit must miss. Where the bit is 0 the complement is
        // the full mask again, and the answer stays 0.
        EXPECT_EQ(v.IsOneOf(~r.bit), 0) << r.what;
    }
}

// Checks the named masks from two sides: which described systems they accept, and their exact
// numeric values.
TEST(OSVersion, MasksInUse) {
    struct Case {
        const char* what;
        OSVersionFacts facts;
        // Expected IsOneOf results, 1 or 0, in the order in which the loop below asks for the
        // masks.
        int supported, vista, win8, clientVista, clientWin7;
    };
    const Case cases[] = {
        {"Windows 10 19045", NT(10, 0, 19045, kWorkstation, kAmd64), 1, 1, 1, 1, 1},
        {"Windows 11 22631", NT(10, 0, 22631, kWorkstation, kAmd64), 1, 1, 1, 1, 1},
        {"Windows Server 2019", NT(10, 0, 17763, kServer, kAmd64), 1, 1, 1, 0, 0},
        {"Windows Server 2022", NT(10, 0, 20348, kServer, kAmd64), 1, 1, 1, 0, 0},
        {"Windows Vista", NT(6, 0, 6002, kWorkstation), 1, 1, 0, 1, 0},
        {"Windows 7", NT(6, 1, 7601, kWorkstation), 1, 1, 0, 1, 1},
        {"Windows 8.1", NT(6, 3, 9600, kWorkstation), 1, 1, 1, 1, 1},
        {"Windows Server 2008 R2", NT(6, 1, 7601, kServer), 1, 1, 0, 0, 0},
        {"Windows XP", NT(5, 1, 2600, kWorkstation), 1, 0, 0, 0, 0},
        {"Windows Server 2003 R2", NT(5, 2, 3790, kServer, kX86, 1), 1, 0, 0, 0, 0},
        {"Windows XP x64", NT(5, 2, 3790, kWorkstation, kAmd64), 0, 0, 0, 0, 0},
        {"Windows 2000", NT(5, 0, 2195, kWorkstation), 0, 0, 0, 0, 0},
        {"Windows 98", Win9x(10), 0, 0, 0, 0, 0},
        {"NT 10.1 workstation", NT(10, 1, 0, kWorkstation, kAmd64), 1, 1, 1, 1, 1},
        {"NT 10.1 server", NT(10, 1, 0, kServer, kAmd64), 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        COSVersion v(c.facts);
        EXPECT_EQ(v.IsOneOf(Mask::Supported), c.supported) << c.what;
        EXPECT_EQ(v.IsOneOf(Mask::VistaAndLater), c.vista) << c.what;
        EXPECT_EQ(v.IsOneOf(Mask::Windows8AndLater), c.win8) << c.what;
        EXPECT_EQ(v.IsOneOf(Mask::ClientVistaAndLater), c.clientVista) << c.what;
        EXPECT_EQ(v.IsOneOf(Mask::ClientWindows7AndLater), c.clientWin7) << c.what;
    }
    // The literals catch a bit that moves or joins a mask without touching a row above. Supported
    // exceeds VistaAndLater by 0x1A0, three bits, and Windows XP and Server 2003 R2 are among
    // them. The two client masks differ by 0x200 alone, which is the Vista row's 1 against 0.
    EXPECT_EQ(Mask::Supported, 0x303FFFA0u);
    EXPECT_EQ(Mask::VistaAndLater, 0x303FFE00u);
    EXPECT_EQ(Mask::Windows8AndLater, 0x303FE000u);
    EXPECT_EQ(Mask::ClientVistaAndLater, 0x1012B200u);
    EXPECT_EQ(Mask::ClientWindows7AndLater, 0x1012B000u);
}

// The facts would classify as Windows 11 if valid were ignored, so each zero below comes from the
// failed query and not from missing numbers.
TEST(OSVersion, FailedQueryMatchesNothing) {
    OSVersionFacts failed = NT(10, 0, 22631, kWorkstation, kAmd64);  // numbers of a real release...
    failed.valid = 0;                                                // ...but the query failed
    // Set to a nonzero value so that the 0 expected from the accessor shows that the field is
    // hidden.
    failed.servicePackMajor = 3;
    COSVersion v(failed);
    EXPECT_EQ(v.get_IsValid(), 0);
    EXPECT_EQ(v.GetVersionBit(), 0u);
    EXPECT_EQ(v.IsOneOf(0xFFFFFFFFu), 0);
    EXPECT_EQ(v.IsOneOf(Bit::Windows11), 0);
    EXPECT_EQ(v.get_MajorVersion(), 0u);
    EXPECT_EQ(v.get_MinorVersion(), 0u);
    EXPECT_EQ(v.get_BuildNumber(), 0u);
    EXPECT_EQ(v.get_ServicePackMajor(), 0);
    EXPECT_EQ(v.get_Is64Bit(), 0);
    // The static route has to look at valid itself, as no object stands in between.
    EXPECT_EQ(COSVersion::Classify(failed), 0u);
}

TEST(OSVersion, AccessorsReportTheFacts) {
    OSVersionFacts f = NT(6, 1, 7601, kWorkstation, kAmd64);
    f.servicePackMajor = 1;
    COSVersion v(f);
    EXPECT_EQ(v.get_IsValid(), 1);
    EXPECT_EQ(v.get_MajorVersion(), 6u);
    EXPECT_EQ(v.get_MinorVersion(), 1u);
    EXPECT_EQ(v.get_BuildNumber(), 7601u);
    EXPECT_EQ(v.get_ServicePackMajor(), 1);
    EXPECT_EQ(v.get_Is64Bit(), 1);
    // Only AMD64 counts as 64-bit here; IA64 reports 0 just as x86 does.
    EXPECT_EQ(COSVersion(NT(6, 1, 7601, kWorkstation, kX86)).get_Is64Bit(), 0);
    EXPECT_EQ(COSVersion(NT(6, 1, 7601, kWorkstation, Win32::PROCESSOR_ARCHITECTURE_IA64)).get_Is64Bit(), 0);
}

// The default constructor takes no facts and reports version 10.1 as a workstation. That is the
// table's "NT 10.1 workstation" case, hence LaterClient and not Windows 10 or 11.
TEST(OSVersion, LinuxReportsASupportedLaterClientRelease) {
    Base::SmartPtr<COSVersion> v = new COSVersion();
    EXPECT_EQ(v->get_IsValid(), 1);
    EXPECT_EQ(v->GetVersionBit(), Bit::LaterClient);
    EXPECT_EQ(v->GetVersionBit(), 0x10000000u);
    // This one bit lies in all five masks, so a check for any of these minimum releases passes on
    // Linux.
    for (uint32_t mask : {Mask::Supported, Mask::VistaAndLater, Mask::Windows8AndLater, Mask::ClientVistaAndLater,
                          Mask::ClientWindows7AndLater})
        EXPECT_EQ(v->IsOneOf(mask), 1) << std::hex << mask;
    EXPECT_EQ(v->IsOneOf(Bit::LaterServer), 0);
    EXPECT_EQ(v->get_Facts().productType, Win32::VER_NT_WORKSTATION);
    EXPECT_EQ(v->get_Is64Bit(), 1);
    EXPECT_EQ(v->get_MajorVersion(), 10u);
    EXPECT_EQ(v->get_MinorVersion(), 1u);
    EXPECT_EQ(v->get_ServicePackMajor(), 0);
}

}  // namespace
