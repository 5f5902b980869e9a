#pragma once
// DetectCorvaneGraphicsDriverIssue: whether this computer has a Corvane
// graphics adapter whose driver is older than the first version that can show
// remote monitors above 1920 x 1080. Decided once per process.
//
// The adapters come from an adapter source. The default source lists the
// graphics cards of /sys/class/drm (card0, card1, ... in number order), each
// described by the vendor and device names of the PCI id database when one is
// installed, else by its kernel driver's name, else by the card's name.
// Linux reports no driver version in the four-part form the check compares,
// so those adapters carry version 0, and a version of 0 is unknown: it is
// never judged old.
//
// The check is meant for the user-interface thread; its process-wide answer
// is not guarded.
#include <cstdint>
#include <functional>
#include <string>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace RemoteDisplay {

struct GraphicsAdapterIdentifier {
    Base::String description;
    // Four 16-bit parts, most significant first: product, version,
    // sub-version, build. 0 when unknown.
    uint64_t driverVersion = 0;
};

class IGraphicsAdapterSource : public virtual Base::Object {
public:
    virtual uint32_t GetAdapterCount() = 0;
    // 1 with `identifier` filled, 0 when the adapter cannot be read.
    virtual int GetAdapterIdentifier(uint32_t index, GraphicsAdapterIdentifier& identifier) = 0;
};

// The cards under `drmRoot`, named through the PCI id database at `pciIds`
// (an empty path: the first of /usr/share/misc/pci.ids and
// /usr/share/hwdata/pci.ids that exists). Null when `drmRoot` cannot be read.
Base::SmartPtr<IGraphicsAdapterSource> CreateDrmAdapterSource(const std::string& drmRoot = "/sys/class/drm",
                                                              const std::string& pciIds = std::string());

// The adapter word (lower case) and the first good driver version.
constexpr const char16_t* kCorvaneAdapterWord = u"corvane";
constexpr uint64_t kFirstGoodCorvaneDriver = (31ull << 48) | (0ull << 32) | (101ull << 16) | 4826ull;

// 1 when an affected adapter was found, else 0. The first call that gets an
// adapter source decides for the rest of the process; without a source the
// answer is 0 and the next call tries again.
int DetectCorvaneGraphicsDriverIssue();

// Replaces the way the check gets its adapter source (null: the default DRM
// source), and sets the adapter word ("corvane" by default); for tests and
// settings.
void SetGraphicsAdapterSourceFactory(std::function<Base::SmartPtr<IGraphicsAdapterSource>()> factory);
void SetCorvaneAdapterWord(const Base::String& word);
// Forgets the answer, so that the next call checks again (tests).
void ResetGraphicsDriverCheck();

}  // namespace RemoteDisplay
