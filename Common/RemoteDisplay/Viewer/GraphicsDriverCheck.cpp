/*
 * Decides whether an installed adapter whose description contains a given word runs a driver older
 * than the first good version, and remembers the answer. Adapters come from a source object, made
 * by the installed factory or, without one, from the Linux DRM directory with names looked up in
 * the PCI id database. The DRM source reports version 0, which is never judged old, so only a
 * factory's source that supplies versions can lead to a finding. The result stays cached until
 * ResetGraphicsDriverCheck, even when the factory or the word changes.
 */
#include "RemoteDisplay/Viewer/GraphicsDriverCheck.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "Base/Log.h"

namespace RemoteDisplay {

namespace {

int g_driverCheckDone = 0;
// Meaningful only while g_driverCheckDone is 1.
int g_driverIssueFound = 0;
std::function<Base::SmartPtr<IGraphicsAdapterSource>()> g_sourceFactory;
// Compared with lowercased descriptions. The setter lowercases its word, but this initial value is
// taken as it is, so the constant has to be lower case to match.
Base::String g_adapterWord(kCorvaneAdapterWord);

// Trailing blanks are cut because ParseHexId rejects any text left after the number. A missing or
// empty file gives an empty string, which ParseHexId turns into -1.
std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// "0x8086" -> 0x8086; -1 when it is not a hexadecimal number.
long ParseHexId(const std::string& text) {
    if (text.empty()) return -1;
    char* end = nullptr;
    // Base 16 accepts the number with or without "0x", so one parser serves both the device files
    // ("0x8086") and the id database ("8086"). Values above 0xFFFF, overflowed ones included, are
    // refused below.
    long value = std::strtol(text.c_str(), &end, 16);
    if (end == text.c_str() || *end != '\0' || value < 0 || value > 0xFFFF) return -1;
    return value;
}

// The vendor and device names of the PCI id database ("Vendor Device"), or
// empty when the file or the vendor is missing.
std::string PciName(const std::string& pciIds, long vendor, long device) {
    std::ifstream in(pciIds);
    if (!in) return std::string();
    std::string line;
    std::string vendorName;
    bool inVendor = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A line without a leading tab starts a vendor: four hex digits, two spaces, then the name
        // from index 6. Device lines have one tab in front, which moves their name to index 7, and
        // subsystem lines have two.
        if (line[0] != '\t') {
            if (inVendor) break;  // the vendor's devices ended
            if (line.size() > 6 && ParseHexId(line.substr(0, 4)) == vendor && line[4] == ' ') {
                inVendor = true;
                vendorName = line.substr(6);
            } else if (line.compare(0, 2, "C ") == 0) {
                break;  // the device classes follow the vendors
            }
            continue;
        }
        if (!inVendor || line.size() < 2 || line[1] == '\t') continue;  // a subsystem line
        if (line.size() > 7 && ParseHexId(line.substr(1, 4)) == device && line[5] == ' ')
            return vendorName + " " + line.substr(7);
    }
    // Also reached when the vendor is listed but the device is not; the caller then gets the
    // vendor's name alone.
    return vendorName;
}

class CDrmAdapterSource : public virtual IGraphicsAdapterSource {
public:
    CDrmAdapterSource(std::vector<std::filesystem::path> cards, std::string pciIds)
        : m_cards(std::move(cards)), m_pciIds(std::move(pciIds)) {}

    uint32_t GetAdapterCount() override { return static_cast<uint32_t>(m_cards.size()); }

    // The description falls back in steps: PCI database name, then the last part of the driver
    // link (".../drivers/i915" gives "i915"), then the card's own name. It returns 0 for an index
    // out of range or a card that has gone since the listing.
    int GetAdapterIdentifier(uint32_t index, GraphicsAdapterIdentifier& identifier) override {
        if (index >= m_cards.size()) return 0;
        const std::filesystem::path& card = m_cards[index];
        std::error_code ec;
        if (!std::filesystem::exists(card, ec)) return 0;
        std::string description;
        const long vendor = ParseHexId(ReadFirstLine(card / "device" / "vendor"));
        const long device = ParseHexId(ReadFirstLine(card / "device" / "device"));
        if (vendor >= 0 && device >= 0 && !m_pciIds.empty()) description = PciName(m_pciIds, vendor, device);
        if (description.empty()) {
            std::filesystem::path driver = std::filesystem::read_symlink(card / "device" / "driver", ec);
            if (!ec) description = driver.filename().string();
        }
        if (description.empty()) description = card.filename().string();
        identifier.description = Base::String::FromUtf8(description.c_str());
        identifier.driverVersion = 0;  // Linux reports no such version
        return 1;
    }

private:
    std::vector<std::filesystem::path> m_cards;
    std::string m_pciIds;
};

// "card12" -> 12; -1 for other names (connectors such as "card0-HDMI-A-1").
long CardNumber(const std::string& name) {
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return -1;
    long n = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
        // Checked after each digit, so n is at most 10000009 before it is refused and cannot
        // overflow.
        if (n > 1000000) return -1;
    }
    return n;
}

}  // namespace

Base::SmartPtr<IGraphicsAdapterSource> CreateDrmAdapterSource(const std::string& drmRoot, const std::string& pciIds) {
    std::error_code ec;
    std::filesystem::directory_iterator it(drmRoot, ec);
    // Null means the directory could not be opened, which the check treats as undecided. A
    // readable directory without cards gives a source with no adapters instead.
    if (ec) return nullptr;
    std::vector<std::pair<long, std::filesystem::path>> found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const long n = CardNumber(it->path().filename().string());
        if (n >= 0) found.emplace_back(n, it->path());
    }
    // Directory order is unspecified, so sorting by number fixes the adapter indexes: card2 comes
    // before card10, which sorting by name would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> cards;
    for (auto& f : found) cards.push_back(f.second);
    std::string ids = pciIds;
    // A path given by the caller is used without checking that it exists. If neither candidate
    // exists, ids stays empty and the database lookup is skipped.
    if (ids.empty()) {
        for (const char* candidate : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"})
            if (std::filesystem::exists(candidate, ec)) {
                ids = candidate;
                break;
            }
    }
    return Base::SmartPtr<IGraphicsAdapterSource>(new CDrmAdapterSource(std::move(cards), ids));
}

void SetGraphicsAdapterSourceFactory(std::function<Base::SmartPtr<IGraphicsAdapterSource>()> factory) {
    // An empty function brings back the DRM source.
    g_sourceFactory = std::move(factory);
}

void SetCorvaneAdapterWord(const Base::String& word) { g_adapterWord = word.ToLower(); }

void ResetGraphicsDriverCheck() {
    g_driverCheckDone = 0;
    g_driverIssueFound = 0;
}

int DetectCorvaneGraphicsDriverIssue() {
    if (g_driverCheckDone == 1) return g_driverIssueFound;
    Base::g_Log.Write(Base::CLog::LevelInformation, u"Starting DetectCorvaneGraphicsDriverIssue()");
    Base::SmartPtr<IGraphicsAdapterSource> source = g_sourceFactory ? g_sourceFactory() : CreateDrmAdapterSource();
    if (!source) return 0;  // undecided: a later call tries again
    const uint32_t count = source->GetAdapterCount();
    for (uint32_t i = 0; i < count; ++i) {
        GraphicsAdapterIdentifier id;
        // An adapter that cannot be read is skipped and does not affect the result.
        if (!source->GetAdapterIdentifier(i, id)) continue;
        // The version packs four 16-bit parts, highest first: 0x001F000F00650BB8 is
        // 31.15.101.3000. The parts are only for the log; the check compares the whole 64-bit
        // number, which orders versions by the first part, then the second, and so on.
        const uint32_t high = static_cast<uint32_t>(id.driverVersion >> 32);
        const uint32_t low = static_cast<uint32_t>(id.driverVersion);
        const int32_t p1 = static_cast<int32_t>(high >> 16), p2 = static_cast<int32_t>(high & 0xFFFF);
        const int32_t p3 = static_cast<int32_t>(low >> 16), p4 = static_cast<int32_t>(low & 0xFFFF);
        Base::g_Log.Write(Base::CLog::LevelInformation, u"Adapter: %s, Vesion: %d.%d.%d.%d", id.description, p1, p2,
                          p3, p4);
        // A null or empty word matches no adapter, which turns the check off.
        const bool vendor = !id.description.IsNull() && !g_adapterWord.IsNull() && g_adapterWord.get_Length() > 0 &&
                            id.description.ToLower().Contains(g_adapterWord.c_str());
        // A version of 0 is one the system did not report: never judged old.
        if (vendor && id.driverVersion != 0 && id.driverVersion < kFirstGoodCorvaneDriver) {
            Base::g_Log.Write(Base::CLog::LevelWarning,
                              u"DetectCorvaneGraphicsDriverIssue() found driver issue.  Adapter: %s, Vesion: %d.%d.%d.%d",
                              id.description, p1, p2, p3, p4);
            // The first match settles the answer, so the remaining adapters are not examined.
            g_driverCheckDone = 1;
            g_driverIssueFound = 1;
            return 1;
        }
    }
    Base::g_Log.Write(Base::CLog::LevelInformation, u"DetectCorvaneGraphicsDriverIssue() completed.  No issues found.");
    // No adapters, or none that could be read, also ends here and is cached as no issue, unlike a
    // null source.
    g_driverCheckDone = 1;
    g_driverIssueFound = 0;
    return 0;
}

}  // namespace RemoteDisplay
