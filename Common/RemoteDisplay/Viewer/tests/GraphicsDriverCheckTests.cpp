#include "RemoteDisplay/Viewer/GraphicsDriverCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Base/tests/LogCapture.h"
#include "TempDir.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using Base::String;

namespace {

constexpr uint64_t Version(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return (a << 48) | (b << 32) | (c << 16) | d;
}

class FakeAdapters : public virtual IGraphicsAdapterSource {
public:
    struct Entry {
        const char16_t* description;
        uint64_t version;
        bool readable = true;
    };
    explicit FakeAdapters(std::vector<Entry> entries) : m_entries(std::move(entries)) {}
    uint32_t GetAdapterCount() override { return static_cast<uint32_t>(m_entries.size()); }
    int GetAdapterIdentifier(uint32_t index, GraphicsAdapterIdentifier& id) override {
        ++reads;
        if (index >= m_entries.size() || !m_entries[index].readable) return 0;
        id.description = String(m_entries[index].description);
        id.driverVersion = m_entries[index].version;
        return 1;
    }
    int reads = 0;

private:
    std::vector<Entry> m_entries;
};

class DriverCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGraphicsDriverCheck(); }
    void TearDown() override {
        SetGraphicsAdapterSourceFactory(nullptr);
        ResetGraphicsDriverCheck();
    }
    // The check over these adapters; the source made for each call is kept.
    void Use(std::vector<FakeAdapters::Entry> entries) {
        SetGraphicsAdapterSourceFactory([this, entries]() {
            ++sourcesMade;
            last = new FakeAdapters(entries);
            return SmartPtr<IGraphicsAdapterSource>(last.Get());
        });
    }
    int sourcesMade = 0;
    SmartPtr<FakeAdapters> last;
};

TEST_F(DriverCheckTest, VersionBelowTheFirstGoodOneIsAnIssueInAnyLetterCase) {
    struct Case {
        const char16_t* description;
        uint64_t version;
        int expected;
    };
    const Case cases[] = {
        {u"CORVANE Graphics", Version(31, 0, 101, 4825), 1},
        {u"Corvane(R) Iris Graphics", Version(31, 0, 101, 4825), 1},
        {u"CORVANE Graphics", Version(31, 0, 101, 4826), 0},
        {u"CORVANE Graphics", Version(32, 0, 0, 0), 0},
        {u"CORVANE Graphics", Version(30, 0xFFFF, 0xFFFF, 0xFFFF), 1},
        {u"Other Graphics", Version(1, 0, 0, 0), 0},
        // Linux reports no version: unknown is never old.
        {u"corvane", 0, 0},
    };
    for (const Case& c : cases) {
        ResetGraphicsDriverCheck();
        Use({{c.description, c.version}});
        EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), c.expected) << String(c.description).ToUtf8String();
    }
}

TEST_F(DriverCheckTest, LogsEachAdapterAndTheWarning) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    Use({{u"Plain Adapter", Version(1, 2, 3, 4)}, {u"CORVANE Graphics", Version(31, 0, 101, 4825)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 1);
    const std::string all = log.Contents();
    EXPECT_NE(all.find("Starting DetectCorvaneGraphicsDriverIssue()"), std::string::npos);
    EXPECT_NE(all.find("Adapter: Plain Adapter, Vesion: 1.2.3.4"), std::string::npos);
    EXPECT_NE(all.find("Adapter: CORVANE Graphics, Vesion: 31.0.101.4825"), std::string::npos);
    EXPECT_NE(all.find("DetectCorvaneGraphicsDriverIssue() found driver issue.  Adapter: CORVANE Graphics, "
                       "Vesion: 31.0.101.4825"),
              std::string::npos);
    EXPECT_EQ(all.find("No issues found."), std::string::npos);
}

TEST_F(DriverCheckTest, FirstAffectedAdapterEndsTheSearch) {
    basetest::LogCapture log;
    Use({{u"Corvane A", Version(31, 0, 101, 1)},
         {u"Corvane B", Version(31, 0, 101, 2)},
         {u"Corvane C", Version(31, 0, 101, 3)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 1);
    EXPECT_EQ(last->reads, 1);
    EXPECT_EQ(log.Contents().find("Corvane B"), std::string::npos);
}

TEST_F(DriverCheckTest, UnreadableAdapterIsSkipped) {
    Use({{u"Corvane A", Version(31, 0, 101, 1), false}, {u"Corvane B", Version(31, 0, 101, 2)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 1);
    EXPECT_EQ(last->reads, 2);
}

TEST_F(DriverCheckTest, SecondCallKeepsTheAnswerAndLogsNothing) {
    basetest::LogCapture log;
    Use({{u"Plain", Version(1, 0, 0, 0)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 0);
    EXPECT_NE(log.Contents().find("DetectCorvaneGraphicsDriverIssue() completed.  No issues found."),
              std::string::npos);
    const size_t logged = log.Contents().size();
    Use({{u"Corvane", Version(1, 0, 0, 0)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 0);
    EXPECT_EQ(sourcesMade, 1);
    EXPECT_EQ(log.Contents().size(), logged);
}

TEST_F(DriverCheckTest, NoSourceGivesZeroAndStaysUndecided) {
    SetGraphicsAdapterSourceFactory([this]() {
        ++sourcesMade;
        return SmartPtr<IGraphicsAdapterSource>();
    });
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 0);
    Use({{u"Corvane", Version(31, 0, 101, 4825)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 1);
}

TEST_F(DriverCheckTest, AdapterWordIsASetting) {
    SetCorvaneAdapterWord(u"ACME");
    Use({{u"Acme Video", Version(31, 0, 101, 4825)}});
    EXPECT_EQ(DetectCorvaneGraphicsDriverIssue(), 1);
    SetCorvaneAdapterWord(kCorvaneAdapterWord);
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(DrmAdapterSourceTest, ListsCardsInNumberOrderNamedFromThePciDatabase) {
    hvtest::TempDir dir;
    const auto drm = dir.path() / "drm";
    WriteText(drm / "card10" / "device" / "vendor", "0x1234\n");
    WriteText(drm / "card10" / "device" / "device", "0x0002\n");
    WriteText(drm / "card2" / "device" / "vendor", "0x1234\n");
    WriteText(drm / "card2" / "device" / "device", "0x0001\n");
    WriteText(drm / "card2-HDMI-A-1" / "status", "connected\n");
    WriteText(drm / "card3" / "device" / "vendor", "0x9999\n");
    WriteText(drm / "card3" / "device" / "device", "0x0001\n");
    std::filesystem::create_directories(drm / "card4" / "device");
    std::filesystem::create_directories(dir.path() / "drivers" / "corvane_drm");
    std::filesystem::create_directory_symlink(dir.path() / "drivers" / "corvane_drm", drm / "card4" / "device" / "driver");
    WriteText(drm / "renderD128" / "dev", "226:128\n");
    const auto ids = dir.path() / "pci.ids";
    WriteText(ids,
              "# comment\n"
              "1111  Someone Else\n"
              "\t0001  Not This\n"
              "1234  Corvane Corporation\n"
              "\t0001  Arc Graphics\n"
              "\t\t1234 0001  A subsystem\n"
              "\t0002  UHD Graphics 770\n"
              "C 03  Display controller\n");

    SmartPtr<IGraphicsAdapterSource> source = CreateDrmAdapterSource(drm.string(), ids.string());
    ASSERT_TRUE(source);
    ASSERT_EQ(source->GetAdapterCount(), 4u);
    const char* expected[] = {"Corvane Corporation Arc Graphics", "card3", "corvane_drm",
                              "Corvane Corporation UHD Graphics 770"};
    for (uint32_t i = 0; i < 4; ++i) {
        GraphicsAdapterIdentifier id;
        ASSERT_EQ(source->GetAdapterIdentifier(i, id), 1);
        EXPECT_EQ(id.description.ToUtf8String(), expected[i]) << i;
        EXPECT_EQ(id.driverVersion, 0u);
    }
    GraphicsAdapterIdentifier none;
    EXPECT_EQ(source->GetAdapterIdentifier(4, none), 0);
    EXPECT_FALSE(CreateDrmAdapterSource((dir.path() / "missing").string()));
}

}  // namespace
