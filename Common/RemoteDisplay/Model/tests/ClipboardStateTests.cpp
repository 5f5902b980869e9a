/*
 * Checks how a clipboard state (text, a list of formats or a list of files) is written to and read
 * from a byte stream, and how it moves to and from a clipboard held in memory. The wire tests
 * compare exact bytes, then feed damaged or oversized input to the reader. The local tests fill
 * the memory clipboard between Open and Close, because the code under test opens and closes it
 * itself and must find it free. Portable format ids appear in states, while registered numbers
 * belong to one clipboard, and several tests follow the translation between them.
 */
#include "RemoteDisplay/Model/ClipboardState.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "TempDir.h"

using namespace RemoteDisplay;
using Base::ByteArray;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::SmartPtr;
using Base::String;

namespace {

// Exceptions are thrown as pointers here and the handler that catches one must delete it, so the
// text is copied out first. The handler for E stands before the one for the base class, which
// would otherwise take it. A wrong type, or no exception at all, is recorded as a test failure and
// gives an empty string.
template <class E, class F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (E* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        ADD_FAILURE() << "other exception type: " << m;
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

std::vector<unsigned char> Bytes(const SmartPtr<ByteArray>& a) {
    if (!a || a->get_Length() == 0) return {};
    return std::vector<unsigned char>(a->get_Data(), a->get_Data() + a->get_Length());
}

std::vector<unsigned char> SerializeState(const CClipboardState& state) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    // The non-fatal check is needed because the ASSERT form can be used in void functions alone. A
    // failed write is reported and whatever was written is still returned.
    EXPECT_EQ(state.Serialize(s.Get()), 1);
    return Bytes(s->ToArray());
}

// A null result from the reader means refused content and is passed on, while a short read leaves
// as an exception. The tests check these two outcomes apart.
SmartPtr<CClipboardState> DeserializeBytes(const std::vector<unsigned char>& bytes) {
    SmartPtr<ByteArray> a = new ByteArray(bytes.data(), bytes.size());
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(a);
    return CClipboardState::Deserialize(s.Get());
}

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

SmartPtr<ByteArray> BlockOf(const std::vector<unsigned char>& bytes) {
    return new ByteArray(bytes.data(), bytes.size());
}

// Units go out low byte first, and the closing NUL counts as part of the block, so the text ab
// gives 6 bytes.
SmartPtr<ByteArray> Utf16Block(const std::u16string& text, bool withNul = true) {
    std::vector<unsigned char> b;
    for (char16_t c : text) {
        b.push_back(static_cast<unsigned char>(c & 0xFF));
        b.push_back(static_cast<unsigned char>(c >> 8));
    }
    if (withNul) b.insert(b.end(), {0, 0});
    return BlockOf(b);
}

SmartPtr<CClipboardState> FormatsState(std::vector<std::pair<uint32_t, SmartPtr<ByteArray>>> items) {
    SmartPtr<ClipboardBinaryDataList> list = new ClipboardBinaryDataList();
    for (auto& [id, data] : items) list->Add(new CClipboardBinaryData(id, data));
    return new CClipboardState(list);
}

}  // namespace

// ---- Wire form ---------------------------------------------------------------------

TEST(ClipboardStateWire, GoldenBytesAndSizeMeasure) {
    struct Case {
        const char* name;
        SmartPtr<CClipboardState> state;
        std::vector<unsigned char> wire;
        uint64_t measure;
    };
    // The byte count of a text includes its NUL: abc takes 8, empty text 2 and null text 0, which
    // keeps the last two apart on the wire. The measure is a different number from the wire
    // length: 8 + 4 = 12 for abc, 4 for both null and empty text, and the data plus 4 for each
    // format item, so 8 + 7 = 15 in the last case.
    std::vector<Case> cases = {
        {"text abc", new CClipboardState(String(u"abc")),
         {1, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}, 12},
        {"null text", new CClipboardState(String(nullptr)), {1, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"empty text", new CClipboardState(String(u"")), {1, 0, 0, 0, 2, 0, 0, 0, 0, 0}, 4},
        {"no formats", FormatsState({}), {2, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"two formats",
         FormatsState({{13, BlockOf({'x', 0, 0, 0})}, {kPortableFormatPng, BlockOf({1, 2, 3})}}),
         {2, 0, 0, 0, 2, 0, 0, 0, 13, 0, 0, 0, 4, 0, 0, 0, 'x', 0, 0, 0,
          1, 0, 0xFF, 0xFF, 3, 0, 0, 0, 1, 2, 3},
         (4 + 4) + (3 + 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerializeState(*c.state), c.wire);
        EXPECT_EQ(c.state->GetSerializedSize(), c.measure);
    }
}

TEST(ClipboardStateWire, FilesStateMeasuresZeroAndRoundTrips) {
    SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
    files->Add(new CClipboardFileInfo(u"C:\\a\\big.iso", 0, 0x7FFFFFFFFFFFull));
    files->Add(new CClipboardFileInfo(u"C:\\a\\folder", 1, 12345));
    CClipboardState state(files);
    // The sizes of the listed files do not count, since the state carries their paths and sizes
    // but not their contents. Otherwise one large file would put the whole list over the size
    // limit.
    EXPECT_EQ(state.GetSerializedSize(), 0u);

    std::vector<unsigned char> wire = SerializeState(state);
    std::vector<unsigned char> expectHead = {4, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_GE(wire.size(), expectHead.size());
    EXPECT_TRUE(std::equal(expectHead.begin(), expectHead.end(), wire.begin()));

    SmartPtr<CClipboardState> back = DeserializeBytes(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Type(), ClipboardDataType_Files);
    ASSERT_EQ(back->get_FileInfoList()->get_Count(), 2);
    EXPECT_EQ(back->get_FileInfoList()->get_Item(0)->get_FullPath(), String(u"C:\\a\\big.iso"));
    EXPECT_EQ(back->get_FileInfoList()->get_Item(0)->get_IsDirectory(), 0);
    EXPECT_EQ(back->get_FileInfoList()->get_Item(0)->get_Size(), 0x7FFFFFFFFFFFull);
    EXPECT_EQ(back->get_FileInfoList()->get_Item(1)->get_IsDirectory(), 1);
    EXPECT_EQ(back->get_FileInfoList()->get_Item(1)->get_Size(), 12345u);
    // Writing the copy again must give identical bytes. That covers the item fields in the middle
    // of the stream, whose layout is not spelled out above.
    EXPECT_EQ(SerializeState(*back), wire);
}

TEST(ClipboardStateWire, RoundTripsTextAndFormats) {
    SmartPtr<CClipboardState> text = DeserializeBytes(SerializeState(CClipboardState(String(u"h\u00e9llo"))));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->get_Type(), ClipboardDataType_Text);
    EXPECT_EQ(text->get_Text(), String(u"h\u00e9llo"));

    SmartPtr<CClipboardState> nullText = DeserializeBytes(SerializeState(CClipboardState(String(nullptr))));
    ASSERT_TRUE(nullText);
    EXPECT_TRUE(nullText->get_Text().IsNull());

    SmartPtr<CClipboardState> formats =
        FormatsState({{kPortableFormatHtml, BlockOf({'<', 'b', '>'})}, {8, BlockOf({})}});
    SmartPtr<CClipboardState> back = DeserializeBytes(SerializeState(*formats));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->get_BinaryDataList()->get_Count(), 2);
    EXPECT_EQ(back->get_BinaryDataList()->get_Item(0)->get_FormatId(), kPortableFormatHtml);
    EXPECT_EQ(Bytes(back->get_BinaryDataList()->get_Item(0)->get_BinaryData()),
              (std::vector<unsigned char>{'<', 'b', '>'}));
    // The length is read directly because Bytes gives the same empty vector for a null array, and
    // the item must come back with an array of length 0.
    EXPECT_EQ(back->get_BinaryDataList()->get_Item(1)->get_BinaryData()->get_Length(), 0u);
}

TEST(ClipboardStateWire, ReaderRefusals) {
    // Another type gives null.
    EXPECT_FALSE(DeserializeBytes({3, 0, 0, 0}));
    EXPECT_FALSE(DeserializeBytes({0, 0, 0, 0}));

    // A count of -1 gives an empty formats state.
    SmartPtr<CClipboardState> empty = DeserializeBytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->get_Type(), ClipboardDataType_Binary);
    EXPECT_EQ(empty->get_BinaryDataList()->get_Count(), 0);
    SmartPtr<CClipboardState> noFiles = DeserializeBytes({4, 0, 0, 0, 0, 0, 0, 0x80});
    ASSERT_TRUE(noFiles);
    EXPECT_EQ(noFiles->get_FileInfoList()->get_Count(), 0);

    // An item whose byte count passes the bytes left makes the whole result null.
    std::vector<unsigned char> shortItem = {2, 0, 0, 0, 1, 0, 0, 0, 13, 0, 0, 0};
    // Ten bytes are announced and two follow. The item is not shortened to what is there; the
    // state as a whole is refused.
    PutU32(shortItem, 10);
    shortItem.insert(shortItem.end(), {'a', 0});
    EXPECT_FALSE(DeserializeBytes(shortItem));

    // A count larger than the items present ends in a short read.
    std::vector<unsigned char> fewItems = {2, 0, 0, 0, 2, 0, 0, 0, 13, 0, 0, 0, 2, 0, 0, 0, 'a', 0};
    // The first item is complete, so the reader goes on to the second and finds no bytes for it.
    // That ends in an exception, unlike an item's oversized byte count, which gives null.
    EXPECT_EQ(ThrownMessage<Base::IOException>([&] { DeserializeBytes(fewItems); }), "ReadPrimitive failed");
    EXPECT_EQ(ThrownMessage<Base::IOException>([&] { DeserializeBytes({1, 0}); }), "ReadPrimitive failed");

    // A file item with an empty path.
    std::vector<unsigned char> emptyPath = {4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    // The path takes 2 bytes that hold just its NUL, and the 12 zeros are the directory flag and
    // the 64-bit size. The stream is therefore complete, and it is the empty path that is refused,
    // with the same message as the constructor of a file item gives.
    emptyPath.insert(emptyPath.end(), 12, 0);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { DeserializeBytes(emptyPath); }),
              "Argument fullPath is NULL or empty");

    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CClipboardState::Deserialize(nullptr); }),
              "Argument s is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CClipboardState(String(u"x")).Serialize(nullptr); }),
              "Argument s is NULL");
}

// A stream that claims an endless supply of bytes it never holds: a reader
// that allocated what a count announces before checking it would show here.
class ForgedCountStream : public virtual Base::Stream {
public:
    explicit ForgedCountStream(std::vector<unsigned char> head) : m_head(std::move(head)) {}
    int get_CanRead() const override { return 1; }
    int get_CanSeek() const override { return 1; }
    int get_CanWrite() const override { return 0; }
    // With this length, any 32-bit count seems to fit in the bytes left, so a check against the
    // end of the stream cannot stop the reader. Half the maximum leaves room to add a count to a
    // position without overflow.
    int64_t get_Length() const override { return INT64_MAX / 2; }
    int64_t get_Position() const override { return static_cast<int64_t>(m_pos); }
    using Base::Stream::Read;
    using Base::Stream::Write;
    // Hands out what m_head still holds and then 0 bytes, so a read past the real data comes back
    // short despite the length claimed above.
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override {
        uint64_t n = 0;
        while (n < count && m_pos < m_head.size()) buffer[offset + n++] = m_head[m_pos++];
        return static_cast<int64_t>(n);
    }
    void Write(const unsigned char*, uint64_t, uint64_t) override {}
    // The position may go beyond m_head, so a reader that skips announced bytes to add up sizes
    // meets no error here; a later Read just returns 0. An origin other than Current or Begin
    // leaves the position as it was.
    int64_t Seek(int64_t offset, Base::SeekOrigin origin) override {
        if (origin == Base::SeekOrigin::Current) m_pos = static_cast<uint64_t>(static_cast<int64_t>(m_pos) + offset);
        if (origin == Base::SeekOrigin::Begin) m_pos = static_cast<uint64_t>(offset);
        return static_cast<int64_t>(m_pos);
    }
    void Close() override {}
    void Flush() override {}

private:
    std::vector<unsigned char> m_head;
    uint64_t m_pos = 0;
};

TEST(ClipboardStateWire, OversizeIsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        std::vector<unsigned char> head;
    };
    std::vector<unsigned char> oneHuge = {2, 0, 0, 0, 1, 0, 0, 0, 13, 0, 0, 0};
    PutU32(oneHuge, 0xFFFFFFF0u);
    // Two items of 30 MiB each: every one below the limit, their sum above.
    std::vector<unsigned char> twoLarge = {2, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0};
    PutU32(twoLarge, 30u << 20);
    // The first item's 30 MiB are really present, so the second item's id and count can be read
    // even by a reader that does not skip. Without them the stream would end early and the sum
    // would not be tested.
    twoLarge.resize(twoLarge.size() + (30u << 20), 0);
    PutU32(twoLarge, 8);
    PutU32(twoLarge, 30u << 20);
    std::vector<unsigned char> hugeText = {1, 0, 0, 0};
    PutU32(hugeText, 0x3200000u);  // measure 0x3200004
    std::vector<Case> cases = {{"one item of 4 GiB", oneHuge}, {"two items of 30 MiB", twoLarge},
                               {"text of 50 MiB", hugeText}};
    // The forged length makes each announced count fit, so a null result comes from the size
    // limit. A reader that tried to fetch the data would run into a short read instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<ForgedCountStream> s = new ForgedCountStream(c.head);
        EXPECT_FALSE(CClipboardState::Deserialize(s.Get()));
    }

    // Exactly at the limit is accepted.
    std::vector<unsigned char> atLimit = {2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0};
    PutU32(atLimit, static_cast<uint32_t>(kMaxSerializedSize - 4));
    // An item measures its data plus 4, so kMaxSerializedSize - 4 bytes of data bring the measure
    // exactly to the limit. The limit is inclusive: one byte more would exceed it.
    atLimit.resize(atLimit.size() + kMaxSerializedSize - 4, 7);
    SmartPtr<CClipboardState> state = DeserializeBytes(atLimit);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->GetSerializedSize(), kMaxSerializedSize);
}

TEST(ClipboardState, ConstructorArguments) {
    // The typed null pointer picks the constructor. A bare nullptr would fit the text constructor
    // and both list constructors.
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>(
                  [] { CClipboardState(SmartPtr<ClipboardBinaryDataList>(nullptr)); }),
              "Argument binaryDataList is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>(
                  [] { CClipboardState(SmartPtr<ClipboardFileInfoList>(nullptr)); }),
              "Argument fileInfoList is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CClipboardBinaryData(13, nullptr); }),
              "Argument binaryData is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CClipboardFileInfo(String(nullptr), 0, 0); }),
              "Argument fullPath is NULL or empty");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CClipboardFileInfo(String(u""), 0, 0); }),
              "Argument fullPath is NULL or empty");
}

// ---- HasText / GetText ---------------------------------------------------------------

TEST(ClipboardState, HasTextAndGetText) {
    SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
    files->Add(new CClipboardFileInfo(u"C:\\x", 0, 1));
    struct Case {
        const char* name;
        SmartPtr<CClipboardState> state;
        int hasText;
        String text;
    };
    // HasText tells whether a text is there at all, even a null one, while GetText tells null from
    // empty. A text item without bytes gives null, but a state without any text item gives the
    // empty string. In the odd-byte case, 5 bytes hold two whole units and the fifth byte is
    // dropped.
    std::vector<Case> cases = {
        {"text", new CClipboardState(String(u"hi")), 1, u"hi"},
        {"null text", new CClipboardState(String(nullptr)), 1, String(nullptr)},
        {"formats with text second", FormatsState({{8, BlockOf({1})}, {13, Utf16Block(u"ab")}}), 1, u"ab"},
        {"text cut at the first NUL", FormatsState({{13, BlockOf({'a', 0, 0, 0, 'b', 0})}}), 1, u"a"},
        {"text without NUL, odd byte", FormatsState({{13, BlockOf({'a', 0, 'b', 0, 'c'})}}), 1, u"ab"},
        {"text item without bytes", FormatsState({{13, BlockOf({})}}), 1, String(nullptr)},
        {"formats without text", FormatsState({{8, BlockOf({1})}}), 0, u""},
        {"files", new CClipboardState(files), 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state->HasText(), c.hasText);
        String got = c.state->GetText();
        // Null is compared separately, so the test does not depend on how String equality treats
        // null and empty.
        EXPECT_EQ(got.IsNull(), c.text.IsNull());
        EXPECT_EQ(got, c.text);
    }
}

// ---- The local clipboard ---------------------------------------------------------------

TEST(ClipboardStateLocal, ToWin32Format) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    // Standard and registered numbers pass through unchanged. Ids from the portable range that
    // have no name give 0, as does the id for no format.
    EXPECT_EQ(CClipboardState::ToWin32Format(cb.Get(), 13), 13u);
    EXPECT_EQ(CClipboardState::ToWin32Format(cb.Get(), 0xC123), 0xC123u);
    EXPECT_EQ(CClipboardState::ToWin32Format(cb.Get(), kPortableFormatNone), 0u);
    EXPECT_EQ(CClipboardState::ToWin32Format(cb.Get(), 0xFFFF000F), 0u);
    EXPECT_EQ(CClipboardState::ToWin32Format(cb.Get(), 0xFFFFFFFF), 0u);
    // The portable ids run without gaps from PNG to SVG, and the distance from the first one is
    // the index into the table of names. A new id has to be added to both in the same place.
    for (uint32_t id = kPortableFormatPng; id <= kPortableFormatSvg; ++id) {
        uint32_t number = CClipboardState::ToWin32Format(cb.Get(), id);
        EXPECT_GE(number, 0xC000u);
        EXPECT_EQ(number, cb->RegisterFormat(kPortableFormatNames[id - kPortableFormatPng]));
    }
    EXPECT_EQ(cb->RegisterFormat(u"html format"), CClipboardState::ToWin32Format(cb.Get(), kPortableFormatHtml));
}

TEST(ClipboardStateLocal, FromSystemClipboardTakesEveryFormatInReadingOrder) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    ASSERT_EQ(cb->Open(0), 1);
    uint32_t html = cb->RegisterFormat(u"HTML Format");
    uint32_t png = cb->RegisterFormat(u"PNG");
    uint32_t other = cb->RegisterFormat(u"Something Else");
    // The order of these calls is deliberately different from the one expected back, so that the
    // result cannot come from the order in which formats were put.
    cb->SetData(html, BlockOf({'h'}));
    cb->SetData(other, BlockOf({'o'}));
    cb->SetData(png, BlockOf({'p'}));
    cb->SetData(Win32::CF_DIB, BlockOf({'d'}));
    cb->SetData(Win32::CF_UNICODETEXT, Utf16Block(u"t"));
    cb->SetData(Win32::CF_BITMAP, BlockOf({'b'}));
    cb->Close();

    SmartPtr<CClipboardState> state = CClipboardState::FromSystemClipboard(cb.Get());
    ASSERT_TRUE(state);
    EXPECT_FALSE(cb->IsOpen());
    ASSERT_EQ(state->get_Type(), ClipboardDataType_Binary);
    std::vector<uint32_t> ids;
    for (int i = 0; i < state->get_BinaryDataList()->get_Count(); ++i)
        ids.push_back(state->get_BinaryDataList()->get_Item(i)->get_FormatId());
    // Text comes first, then the DIB, PNG and HTML. The two registered formats return under their
    // portable ids, because their numbers hold for this clipboard alone. The bitmap, which is a
    // handle format, and the name without a portable id are left out.
    EXPECT_EQ(ids, (std::vector<uint32_t>{13, 8, kPortableFormatPng, kPortableFormatHtml}));
    EXPECT_EQ(state->GetText(), String(u"t"));
}

TEST(ClipboardStateLocal, FromSystemClipboardNothingOrBusy) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    EXPECT_FALSE(CClipboardState::FromSystemClipboard(cb.Get()));
    EXPECT_FALSE(CClipboardState::FromSystemClipboard(nullptr));
    ASSERT_EQ(cb->Open(7), 1);
    cb->SetData(Win32::CF_UNICODETEXT, Utf16Block(u"busy"));
    // Open by someone else: null, and the other owner keeps it open.
    EXPECT_FALSE(CClipboardState::FromSystemClipboard(cb.Get()));
    EXPECT_TRUE(cb->IsOpen());
    cb->Close();
    // The same content can be read once the other owner has closed the clipboard, so the null
    // above was due to it being held and not to the data.
    EXPECT_TRUE(CClipboardState::FromSystemClipboard(cb.Get()));
}

TEST(ClipboardStateLocal, DroppedFilesComeFirstAndNameWindowsPaths) {
    hvtest::TempDir dir;
    hvtest::WriteFile(dir / "c/docs/a.txt", "12345");
    hvtest::WriteFile(dir / "c/docs/tree/x.bin", std::string(100, 'x'));
    hvtest::WriteFile(dir / "c/docs/tree/sub/y.bin", std::string(20, 'y'));
    std::string root = (dir.path() / "c").string();
    // Maps the folder c in the temporary directory to drive C, so root/docs/a.txt is named
    // C:\docs\a.txt. The override lasts as long as this object, which must therefore outlive both
    // reads below.
    Os::Fs::ScopedDriveMapOverride drives(std::make_shared<Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', root, Win32::DRIVE_FIXED}}));

    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    ASSERT_EQ(cb->Open(0), 1);
    cb->SetData(Win32::CF_UNICODETEXT, Utf16Block(u"also text"));
    // Two of the four paths are dropped without failing the rest: one does not exist and one lies
    // on no mapped drive. The text put before is still on the clipboard, but the files win over
    // it.
    cb->SetDroppedFiles({root + "/docs/a.txt", root + "/docs/missing", root + "/docs/tree", "/outside/any/drive"});
    cb->Close();

    SmartPtr<CClipboardState> state = CClipboardState::FromSystemClipboard(cb.Get());
    ASSERT_TRUE(state);
    ASSERT_EQ(state->get_Type(), ClipboardDataType_Files);
    SmartPtr<ClipboardFileInfoList> files = state->get_FileInfoList();
    ASSERT_EQ(files->get_Count(), 2);
    EXPECT_EQ(files->get_Item(0)->get_FullPath(), String(u"C:\\docs\\a.txt"));
    EXPECT_EQ(files->get_Item(0)->get_IsDirectory(), 0);
    EXPECT_EQ(files->get_Item(0)->get_Size(), 5u);
    EXPECT_EQ(files->get_Item(1)->get_FullPath(), String(u"C:\\docs\\tree"));
    EXPECT_EQ(files->get_Item(1)->get_IsDirectory(), 1);
    // A folder's size is the sum of the files below it, subfolders included: 100 + 20 bytes.
    EXPECT_EQ(files->get_Item(1)->get_Size(), 120u);
    EXPECT_EQ(state->HasText(), 0);

    // When none of the dropped paths exists any more: the formats.
    ASSERT_EQ(cb->Open(0), 1);
    // The new list replaces the earlier one, while the text stays because Empty is not called.
    // With no usable path left, the reader falls back to that text instead of giving an empty list
    // of files.
    cb->SetDroppedFiles({root + "/gone"});
    cb->Close();
    state = CClipboardState::FromSystemClipboard(cb.Get());
    ASSERT_TRUE(state);
    ASSERT_EQ(state->get_Type(), ClipboardDataType_Binary);
    EXPECT_EQ(state->get_BinaryDataList()->get_Item(0)->get_FormatId(), 13u);
    EXPECT_EQ(state->GetText(), String(u"also text"));
}

TEST(ClipboardStateLocal, SetSystemClipboardText) {
    struct Case {
        const char* name;
        String text;
        std::vector<unsigned char> block;
    };
    std::vector<Case> cases = {
        {"abc", u"abc", {'a', 0, 'b', 0, 'c', 0, 0, 0}},
        {"empty", u"", {0, 0}},
        {"null puts the empty text", String(nullptr), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
        ASSERT_EQ(cb->Open(0), 1);
        cb->SetData(Win32::CF_DIB, BlockOf({1}));  // emptied first
        cb->Close();
        // Null text is written as the same two NUL bytes as empty text, so the difference that the
        // wire form keeps is lost on the local clipboard.
        EXPECT_EQ(CClipboardState(c.text).SetSystemClipboard(cb.Get(), 5), 1);
        EXPECT_FALSE(cb->IsOpen());
        EXPECT_EQ(cb->Formats(), std::vector<uint32_t>{Win32::CF_UNICODETEXT});
        ASSERT_EQ(cb->Open(0), 1);
        EXPECT_EQ(Bytes(cb->GetData(Win32::CF_UNICODETEXT)), c.block);
        cb->Close();
    }
}

TEST(ClipboardStateLocal, SetSystemClipboardFormats) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    uint32_t png = cb->RegisterFormat(u"PNG");
    SmartPtr<ByteArray> pngBytes = BlockOf({0x89, 'P', 'N', 'G'});
    // Each item stands for one rule: formats with plain bytes are put, a portable id is translated
    // to this clipboard's number, and the bitmap and file handles mean nothing outside the
    // computer they came from. 0xC123 is skipped because the same number may belong to another
    // name here.
    SmartPtr<CClipboardState> state = FormatsState({{13, Utf16Block(u"t")},
                                                    {kPortableFormatPng, pngBytes},
                                                    {Win32::CF_BITMAP, BlockOf({1, 2, 3, 4, 5, 6, 7, 8})},
                                                    {Win32::CF_HDROP, BlockOf({1})},
                                                    {0xC123, BlockOf({9})},
                                                    {Win32::CF_DIB, BlockOf({4})}});
    EXPECT_EQ(state->SetSystemClipboard(cb.Get(), 0), 1);
    // Handle-based formats, file references and the peer's registered numbers are skipped.
    EXPECT_EQ(cb->Formats(), (std::vector<uint32_t>{Win32::CF_DIB, Win32::CF_UNICODETEXT, png}));
    ASSERT_EQ(cb->Open(0), 1);
    EXPECT_EQ(Bytes(cb->GetData(png)), Bytes(pngBytes));
    EXPECT_NE(cb->GetData(png).Get(), pngBytes.Get()) << "the clipboard gets its own block";
    cb->Close();

    // The round trip through the local clipboard gives the same items in reading order.
    SmartPtr<CClipboardState> back = CClipboardState::FromSystemClipboard(cb.Get());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->get_BinaryDataList()->get_Count(), 3);
    EXPECT_EQ(back->get_BinaryDataList()->get_Item(0)->get_FormatId(), 13u);
    EXPECT_EQ(back->get_BinaryDataList()->get_Item(1)->get_FormatId(), 8u);
    EXPECT_EQ(back->get_BinaryDataList()->get_Item(2)->get_FormatId(), kPortableFormatPng);
}

TEST(ClipboardStateLocal, SetSystemClipboardStopsAtAnUnknownPortableId) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    SmartPtr<CClipboardState> state =
        FormatsState({{13, Utf16Block(u"first")}, {0xFFFF0010, BlockOf({1})}, {8, BlockOf({2})}});
    // An unknown portable id ends the work with 0, unlike the formats above that are passed over.
    // What was put before it stays, the item after it is not tried, and the clipboard is still
    // closed on this way out.
    EXPECT_EQ(state->SetSystemClipboard(cb.Get(), 0), 0);
    EXPECT_FALSE(cb->IsOpen());
    EXPECT_EQ(cb->Formats(), std::vector<uint32_t>{13});
}

// Stands in for the file transfer and keeps the arguments of the latest call. It holds them by
// smart pointer, so they stay alive for the pointer comparisons made afterwards.
class RecordingTransfer : public virtual IClipboardFileTransfer {
public:
    int CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList> files, Os::HWND owner, SmartPtr<Base::CCallback> done,
                            SmartPtr<Platform::IProgress> progress) override {
        calls++;
        lastFiles = files;
        lastOwner = owner;
        lastDone = done;
        lastProgress = progress;
        // Reports failure on each call, which lets the test show that the state's own answer does
        // not depend on the transfer.
        return 0;
    }
    SmartPtr<Base::CCallback> lastDone;
    SmartPtr<Platform::IProgress> lastProgress;
    int calls = 0;
    SmartPtr<ClipboardFileInfoList> lastFiles;
    Os::HWND lastOwner = 0;
};

TEST(MemoryClipboard, SequenceNumberCountsChangesOfContent) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    EXPECT_EQ(cb->GetSequenceNumber(), 0u);
    ASSERT_EQ(cb->Open(7), 1);
    // Three changes are counted: emptying, putting data and setting the dropped files. Opening,
    // closing and refused calls add nothing, so the number tells a watcher that the content may
    // have changed, not that someone looked.
    cb->Empty();
    cb->SetData(13, Utf16Block(u"x"));
    EXPECT_EQ(cb->SetData(0, Utf16Block(u"x")), 0);  // refused: no change
    cb->SetDroppedFiles({"/tmp/a"});
    cb->Close();
    EXPECT_EQ(cb->GetSequenceNumber(), 3u);
    EXPECT_EQ(cb->Empty(), 0);  // not open
    EXPECT_EQ(cb->GetSequenceNumber(), 3u);
}

TEST(ClipboardStateLocal, SetSystemClipboardFilesAndBusy) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    ASSERT_EQ(cb->Open(0), 1);
    cb->SetData(13, Utf16Block(u"old"));
    cb->Close();
    SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
    files->Add(new CClipboardFileInfo(u"C:\\remote\\a", 0, 3));
    CClipboardState state(files);

    // Without a transfer: emptied, nothing put.
    EXPECT_EQ(state.SetSystemClipboard(cb.Get(), 3), 1);
    EXPECT_TRUE(cb->Formats().empty());

    // With one: handed over, its failure does not change the answer.
    SmartPtr<RecordingTransfer> transfer = new RecordingTransfer();
    EXPECT_EQ(state.SetSystemClipboard(cb.Get(), 9, transfer), 1);
    EXPECT_EQ(transfer->calls, 1);
    // The transfer gets the very list that the state holds, not a copy, so a change made to it by
    // either side is seen by both.
    EXPECT_EQ(transfer->lastFiles.Get(), files.Get());
    EXPECT_EQ(transfer->lastOwner, 9u);
    EXPECT_FALSE(transfer->lastDone);
    EXPECT_FALSE(transfer->lastProgress);
    EXPECT_FALSE(cb->IsOpen());
    // The completion callback and the progress sink reach the transfer.
    SmartPtr<Base::CCallback> done = new Base::CCallback();
    SmartPtr<Platform::IProgress> sink = new Platform::CProgressReceiver();
    EXPECT_EQ(state.SetSystemClipboard(cb.Get(), 9, transfer, done, sink), 1);
    EXPECT_EQ(transfer->calls, 2);
    EXPECT_EQ(transfer->lastDone.Get(), done.Get());
    EXPECT_EQ(transfer->lastProgress.Get(), sink.Get());

    // A busy clipboard: 0, nothing changed.
    ASSERT_EQ(cb->Open(1), 1);
    cb->SetData(13, Utf16Block(u"keep"));
    // The clipboard must not be emptied before it has been opened successfully; otherwise a
    // refused call would destroy the holder's content.
    EXPECT_EQ(CClipboardState(String(u"new")).SetSystemClipboard(cb.Get(), 0), 0);
    EXPECT_EQ(Bytes(cb->GetData(13)), Bytes(Utf16Block(u"keep")));
    cb->Close();
    EXPECT_EQ(CClipboardState(String(u"x")).SetSystemClipboard(nullptr, 0), 0);
}

TEST(MemoryClipboardOwner, TheWindowThatEmptiedItOwnsIt) {
    SmartPtr<CMemoryClipboard> cb = new CMemoryClipboard();
    EXPECT_EQ(cb->GetOwner(), 0u);
    // The window given to SetSystemClipboard becomes the owner because writing empties the
    // clipboard first. Ownership outlasts the closing, so it can be asked for later to recognise
    // one's own content.
    EXPECT_EQ(CClipboardState(String(u"x")).SetSystemClipboard(cb.Get(), 42), 1);
    EXPECT_EQ(cb->GetOwner(), 42u);
    // Opening to read does not change the owner; another writer does.
    ASSERT_EQ(cb->Open(7), 1);
    cb->Close();
    EXPECT_EQ(cb->GetOwner(), 42u);
    ASSERT_EQ(cb->Open(0), 1);
    // Emptying while opened for window 0 sets the owner back to 0, the same value as on a
    // clipboard that has not been written yet.
    cb->Empty();
    cb->Close();
    EXPECT_EQ(cb->GetOwner(), 0u);
}
