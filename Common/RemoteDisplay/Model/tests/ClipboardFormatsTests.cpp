/*
 * Checks the clipboard block conversions (UTF-16 text, DIB and PNG images, HTML blocks with byte
 * offsets) and the numbering of registered format names. The image tests build input byte by byte
 * with MakeDib or raw zlib calls, so the decoders are compared with an independent encoding and
 * not just with their own writers. RGBA rows from top to bottom are the common form in which
 * images are compared. The name tests replay one shared table in order, since each number depends
 * on the names that came before it.
 */
#include "RemoteDisplay/Model/ClipboardFormats.h"

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RemoteDisplay/Model/Clipboard.h"

using namespace RemoteDisplay;
using Base::ByteArray;
using Base::SmartPtr;
using Base::String;

namespace {

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BITMAPINFOHEADER DIB written by hand: rows of `pixels` (RGBA, top-down)
// stored at `bits` per pixel, bottom-up unless topDown.
std::vector<uint8_t> MakeDib(uint32_t width, uint32_t height, uint16_t bits, const std::vector<uint8_t>& rgba,
                             bool topDown = false, bool bitfields = false) {
    std::vector<uint8_t> out;
    // Rows are rounded up to a multiple of 4 bytes. Seven pixels of 24 bits make 168 bits, (168 +
    // 31) / 32 gives 6 words, so the stride is 24 bytes for 21 bytes of pixels.
    uint32_t stride = ((width * bits + 31) / 32) * 4;
    PutLe32(out, 40);
    PutLe32(out, width);
    // A negative height is how a DIB says that its first stored row is the top one. It goes out in
    // two's complement, so 6 rows are written as 0xFFFFFFFA.
    PutLe32(out, topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
    PutLe16(out, 1);
    PutLe16(out, bits);
    // Compression 3 announces the three channel masks after the header. The 16-bit rows below are
    // packed as 5-6-5, so a caller asking for 16 bits must set bitfields: without masks the format
    // means 5-5-5.
    PutLe32(out, bitfields ? 3 : 0);
    PutLe32(out, stride * height);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    if (bitfields) {  // 5-6-5
        PutLe32(out, 0xF800);
        PutLe32(out, 0x07E0);
        PutLe32(out, 0x001F);
    }
    for (uint32_t r = 0; r < height; ++r) {
        uint32_t y = topDown ? r : height - 1 - r;
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            // DIB pixels store blue first, while the source has red first. The 24-bit form drops
            // the alpha, so a comparison after reading back needs opaque source pixels.
            if (bits == 24) row.insert(row.end(), {p[2], p[1], p[0]});
            else if (bits == 32) row.insert(row.end(), {p[2], p[1], p[0], p[3]});
            else PutLe16(row, static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)));
        }
        row.resize(stride, 0xEE);  // padding must be ignored
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint8_t> RandomPixels(uint32_t width, uint32_t height, bool opaque, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(rng());
    if (opaque)
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

std::vector<uint8_t> Bytes(const SmartPtr<ByteArray>& a) {
    if (!a || a->get_Length() == 0) return {};
    return std::vector<uint8_t>(a->get_Data(), a->get_Data() + a->get_Length());
}

}  // namespace

TEST(ClipboardFormatsText, UnicodeTextBlock) {
    EXPECT_EQ(Bytes(MakeUnicodeTextBlock(u"a\u20ac")), (std::vector<uint8_t>{'a', 0, 0xAC, 0x20, 0, 0}));
    EXPECT_EQ(Bytes(MakeUnicodeTextBlock(String(nullptr))), (std::vector<uint8_t>{0, 0}));
    SmartPtr<ByteArray> block = MakeUnicodeTextBlock(u"line\r\nnext");
    EXPECT_EQ(ReadUnicodeTextBlock(block.Get()), String(u"line\r\nnext"));
    // Three bytes hold one whole UTF-16 unit and a stray half. The reader has to end at the last
    // whole unit instead of looking further for a terminator.
    std::vector<uint8_t> noNul = {'x', 0, 'y'};
    SmartPtr<ByteArray> cut = new ByteArray(noNul.data(), noNul.size());
    EXPECT_EQ(ReadUnicodeTextBlock(cut.Get()), String(u"x"));
    EXPECT_TRUE(ReadUnicodeTextBlock(nullptr).IsNull());
}

TEST(ClipboardFormatsImage, DibToPngRoundTripKeepsPixels) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint16_t bits;
        bool topDown;
        bool opaque;
    };
    const Case cases[] = {
        {"24-bit bottom-up, padded rows", 7, 5, 24, false, true},
        {"32-bit with alpha", 9, 4, 32, false, false},
        {"32-bit top-down", 3, 6, 32, true, false},
        {"one pixel", 1, 1, 24, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels = RandomPixels(c.width, c.height, c.opaque, c.width * 31 + c.height);
        std::vector<uint8_t> dib = MakeDib(c.width, c.height, c.bits, pixels, c.topDown);
        SmartPtr<ByteArray> dibArray = new ByteArray(dib.data(), dib.size());

        SmartPtr<ByteArray> png = PngFromDib(dibArray.Get());
        ASSERT_TRUE(png);
        ClipboardImage decoded;
        ASSERT_TRUE(DecodePng(png->get_Data(), png->get_Length(), decoded));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.rgba, pixels);

        SmartPtr<ByteArray> back = DibFromPng(png.Get());
        ASSERT_TRUE(back);
        ClipboardImage again;
        ASSERT_TRUE(DecodeDib(back->get_Data(), back->get_Length(), again));
        EXPECT_EQ(again.rgba, pixels);
        // The DIB written is a 40-byte header and bottom-up 32-bit rows.
        ASSERT_GE(back->get_Length(), 40u);
        EXPECT_EQ(back->get_Length(), 40u + c.width * c.height * 4);
    }
}

TEST(ClipboardFormatsImage, DibVariants) {
    // 5-6-5 bit fields: each channel scaled back to 8 bits.
    std::vector<uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // Each channel is 0 or 255, which survives the loss of low bits: 255 becomes 31 in five bits
    // and 63 in six, and scaling brings both back to 255. A value such as 100 would not compare
    // equal.
    std::vector<uint8_t> dib = MakeDib(2, 2, 16, px, false, true);
    ClipboardImage image;
    ASSERT_TRUE(DecodeDib(dib.data(), dib.size(), image));
    EXPECT_EQ(image.rgba, px);

    // 32 bits whose fourth byte is 0 everywhere: opaque.
    std::vector<uint8_t> clear = RandomPixels(3, 3, true, 5);
    // The colours stay random and just the fourth bytes are cleared. Taken as alpha, they would
    // make the whole image transparent.
    for (size_t i = 3; i < clear.size(); i += 4) clear[i] = 0;
    std::vector<uint8_t> dib32 = MakeDib(3, 3, 32, clear);
    ASSERT_TRUE(DecodeDib(dib32.data(), dib32.size(), image));
    for (size_t i = 3; i < image.rgba.size(); i += 4) EXPECT_EQ(image.rgba[i], 255);

    // 1-bit with a two-entry colour table.
    std::vector<uint8_t> mono;
    PutLe32(mono, 40);
    PutLe32(mono, 3);
    PutLe32(mono, 1);
    PutLe16(mono, 1);
    PutLe16(mono, 1);
    // The six zero fields run from the compression to the colour counts. A colour count of 0
    // stands for the full table, which is two entries at 1 bit per pixel.
    for (int i = 0; i < 6; ++i) PutLe32(mono, 0);
    PutLe32(mono, 0x00000000);  // black
    PutLe32(mono, 0x00FF8040);  // r=ff g=80 b=40
    PutLe32(mono, 0x000000A0);  // first byte 1010 0000: pixels 1,0,1
    ASSERT_TRUE(DecodeDib(mono.data(), mono.size(), image));
    // The image still held the 36 bytes of the 3 by 3 picture, so this comparison also shows that
    // a decode replaces the earlier content.
    EXPECT_EQ(image.rgba, (std::vector<uint8_t>{0xFF, 0x80, 0x40, 255, 0, 0, 0, 255, 0xFF, 0x80, 0x40, 255}));
}

TEST(ClipboardFormatsImage, BadInputIsRefused) {
    std::vector<uint8_t> good = MakeDib(4, 4, 24, RandomPixels(4, 4, true, 1));
    ClipboardImage image;
    // Cut short, header too small, zero width, unsupported depth, huge size announced.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    EXPECT_FALSE(DecodeDib(cut.data(), cut.size(), image));
    EXPECT_FALSE(DecodeDib(good.data(), 39, image));
    std::vector<uint8_t> zeroWidth = good;
    std::memset(zeroWidth.data() + 4, 0, 4);
    EXPECT_FALSE(DecodeDib(zeroWidth.data(), zeroWidth.size(), image));
    std::vector<uint8_t> depth = good;
    // Byte 14 is the low byte of the bit count: it follows the header size, width and height of 4
    // bytes each and the 2-byte plane count.
    depth[14] = 13;
    EXPECT_FALSE(DecodeDib(depth.data(), depth.size(), image));
    std::vector<uint8_t> huge = good;
    // Width and height both become 0x7FFFFFFF, still positive as signed numbers. Their product
    // does not fit 32 bits, so a size computed in that width could wrap to a small value and pass
    // a length check.
    huge[4] = huge[5] = huge[6] = 0xFF;
    huge[7] = 0x7F;
    huge[8] = huge[9] = huge[10] = 0xFF;
    huge[11] = 0x7F;
    EXPECT_FALSE(DecodeDib(huge.data(), huge.size(), image));
    EXPECT_FALSE(DecodeDib(nullptr, 100, image));

    SmartPtr<ByteArray> png = EncodePng({2, 2, RandomPixels(2, 2, false, 3)});
    ASSERT_TRUE(png);
    std::vector<uint8_t> p = Bytes(png);
    std::vector<uint8_t> badCrc = p;
    // Byte 20 comes after the 8-byte signature, the chunk's length and type, and the 4-byte width,
    // so it is the first byte of the height. The stored checksum no longer matches the chunk.
    badCrc[20] ^= 1;  // inside IHDR
    EXPECT_FALSE(DecodePng(badCrc.data(), badCrc.size(), image));
    std::vector<uint8_t> truncated(p.begin(), p.end() - 12);  // no IEND
    EXPECT_FALSE(DecodePng(truncated.data(), truncated.size(), image));
    EXPECT_FALSE(DecodePng(p.data(), 7, image));
    // The unchanged bytes still decode, so the refusals above come from the damage done and not
    // from the sample.
    EXPECT_TRUE(DecodePng(p.data(), p.size(), image));
    EXPECT_FALSE(EncodePng({2, 2, std::vector<uint8_t>(15)}));
    EXPECT_FALSE(PngFromDib(nullptr));
}

// A PNG made by hand with another colour type and filters, as other programs write them.
TEST(ClipboardFormatsImage, PngFiltersAndColourTypes) {
    // 3 x 2 RGB, rows filtered Sub and Paeth.
    const uint8_t pixels[2][9] = {{10, 20, 30, 40, 50, 60, 70, 80, 90}, {15, 25, 35, 45, 55, 65, 200, 210, 220}};
    std::vector<uint8_t> raw;
    raw.push_back(1);  // Sub
    // Sub stores the difference to the same channel one pixel back, 3 bytes earlier. The first
    // pixel has nothing before it and uses 0, so the row becomes 10 20 30 and then six times 30.
    for (int i = 0; i < 9; ++i) raw.push_back(static_cast<uint8_t>(pixels[0][i] - (i >= 3 ? pixels[0][i - 3] : 0)));
    raw.push_back(4);  // Paeth
    for (int i = 0; i < 9; ++i) {
        int a = i >= 3 ? pixels[1][i - 3] : 0, b = pixels[0][i], c = i >= 3 ? pixels[0][i - 3] : 0;
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Paeth picks whichever of left, above and upper left is nearest to a + b - c, and ties go
        // in that order, which a decoder must follow exactly. For i = 3, a = 15, b = 40 and c = 10
        // give p = 45; b is nearest, so 45 - 40 = 5 is stored.
        int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        raw.push_back(static_cast<uint8_t>(pixels[1][i] - pred));
    }
    uLongf packedSize = compressBound(raw.size());
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, raw.data(), raw.size()), Z_OK);
    // compress has changed packedSize from the capacity to the bytes used. Without this cut the
    // chunk would carry spare zero bytes after the zlib stream.
    packed.resize(packedSize);
    // PNG numbers are big-endian, unlike those of a DIB. The length counts the body alone, while
    // the checksum covers type and body, which is why start is taken after the length is written.
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
        size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        uLong crc = crc32(0, out.data() + start, out.size() - start);
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(png, "IHDR", {0, 0, 0, 3, 0, 0, 0, 2, 8, 2, 0, 0, 0});
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    ClipboardImage image;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), image));
    ASSERT_EQ(image.rgba.size(), 24u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(image.rgba[(y * 3 + x) * 4 + c], pixels[y][x * 3 + c]);
    EXPECT_EQ(image.rgba[3], 255);
}

TEST(ClipboardFormatsHtml, HeaderOffsetsPointAtTheParts) {
    // The accented letter takes two bytes in UTF-8, so the fragment is 19 bytes but 18 characters.
    // Offsets counted in characters would miss its end.
    const std::string fragment = "<b>caf\xc3\xa9</b> & more";
    SmartPtr<ByteArray> block = MakeHtmlFormat(fragment, "https://example.org/page");
    ASSERT_TRUE(block);
    std::string text(reinterpret_cast<const char*>(block->get_Data()), block->get_Length());
    // Reads the ten digits after a key and requires a CRLF right behind them. The fixed width
    // keeps the header the same length whatever the offsets are, so a writer can compute them
    // before filling them in.
    auto offset = [&](const std::string& key) {
        size_t at = text.find(key + ":");
        EXPECT_NE(at, std::string::npos) << key;
        std::string digits = text.substr(at + key.size() + 1, 10);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << key << " " << digits;
        EXPECT_EQ(text.substr(at + key.size() + 11, 2), "\r\n");
        return std::stoul(digits);
    };
    EXPECT_EQ(text.rfind("Version:0.9\r\n", 0), 0u);
    size_t startHtml = offset("StartHTML"), endHtml = offset("EndHTML");
    size_t startFragment = offset("StartFragment"), endFragment = offset("EndFragment");
    EXPECT_EQ(text.substr(startHtml, 6), "<html>");
    EXPECT_EQ(endHtml, text.size());
    EXPECT_EQ(text.substr(endHtml - 7), "</html>");
    EXPECT_EQ(text.substr(startFragment, endFragment - startFragment), fragment);
    EXPECT_EQ(text.substr(startFragment - 20, 20), "<!--StartFragment-->");
    EXPECT_EQ(text.substr(endFragment, 18), "<!--EndFragment-->");
    EXPECT_NE(text.find("SourceURL:https://example.org/page\r\n"), std::string::npos);

    HtmlClipboardParts parts;
    ASSERT_TRUE(ParseHtmlFormat(block->get_Data(), block->get_Length(), parts));
    EXPECT_EQ(parts.fragment, fragment);
    EXPECT_EQ(parts.sourceUrl, "https://example.org/page");
    EXPECT_EQ(parts.html, text.substr(startHtml));
}

TEST(ClipboardFormatsHtml, ParsesOtherWritersAndRefusesBadOffsets) {
    auto parse = [](const std::string& s, HtmlClipboardParts& parts) {
        return ParseHtmlFormat(reinterpret_cast<const uint8_t*>(s.data()), s.size(), parts);
    };
    // StartHTML/EndHTML of -1, a trailing NUL.
    std::string head = "Version:1.0\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:0000000092\r\nEndFragment:0000000097\r\n";
    std::string body = "<p>hello</p>";
    // The offsets in the header are fixed numbers that rest on this length: the body starts at 89
    // and its opening tag takes 3 bytes, so the fragment runs from 92 to 97.
    ASSERT_EQ(head.size(), 89u);
    std::string block = head + body + std::string(1, '\0');
    HtmlClipboardParts parts;
    ASSERT_TRUE(parse(block, parts));
    EXPECT_EQ(parts.fragment, "hello");
    EXPECT_EQ(parts.html, body);

    struct Bad {
        const char* name;
        std::string block;
    };
    // In the end-before-start block the header is 14 + 12 + 18 + 16 = 60 bytes, so the start of 60
    // is the first byte of the body and the end lies one before it. In the header case, 2 and 5
    // are in order and within the block, so checks of order and total length alone would let them
    // pass.
    const Bad bad[] = {
        {"no header", "<html>x</html>"},
        {"fragment past the end", "StartHTML:-1\r\nEndHTML:-1\r\nStartFragment:50\r\nEndFragment:999\r\n<p>x</p>"},
        {"end before start", "StartHTML:-1\r\nEndHTML:-1\r\nStartFragment:60\r\nEndFragment:59\r\n<p>xxxxxxxxxxxxxxx</p>"},
        {"fragment inside the header", "StartHTML:-1\r\nEndHTML:-1\r\nStartFragment:2\r\nEndFragment:5\r\n<p>x</p>"},
        {"not a number", "StartHTML:abc\r\nEndHTML:-1\r\nStartFragment:1\r\nEndFragment:2\r\n<p>x</p>"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(parse(b.block, parts));
    }
}

// ---- Registered format names --------------------------------------------------------

namespace {

std::u16string Utf16Number(uint32_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// The numbers the other computer's records rely on: from 0xC000 in the order
// the names first come, one number per name without case.
struct Registration {
    const char16_t* name;
    uint32_t number;
};
// The order of the rows matters, because the tests register them from first to last. Repeats, the
// empty name and null use up no number: Rich Text Format still gets 0xC002 after the second PNG,
// and the name after the two zeros gets 0xC003.
const Registration kRegistrations[] = {
    {u"PNG", 0xC000},
    {u"HTML Format", 0xC001},
    {u"png", 0xC000},
    {u"Rich Text Format", 0xC002},
    {u"html FORMAT", 0xC001},
    {u"", 0},
    {nullptr, 0},
    {u"Grüße", 0xC003},
    {u"GRÜßE", 0xC003},  // ü has an upper case, ß has none
    {u"Biff12", 0xC004},
};

}  // namespace

TEST(ClipboardFormatNames, NumbersFrom0xC000InTheOrderNamesComeWithoutCase) {
    CClipboardFormatNames names;
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(names.Register(r.name), r.number);
    }
    // The in-memory clipboard hands out the same numbers.
    SmartPtr<CMemoryClipboard> clipboard = new CMemoryClipboard();
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(clipboard->RegisterFormat(r.name), r.number);
    }
}

TEST(ClipboardFormatNames, MimeTypesOfRegisteredAndOtherNumbers) {
    CClipboardFormatNames names;
    for (const Registration& r : kRegistrations) names.Register(r.name);
    struct Case {
        uint32_t format;
        std::string mime;
    };
    // A name is given back in the spelling that came first, although 0xC003 was registered again
    // in capitals. The string literal is split before the final e because that letter is a hex
    // digit and would be read as part of the escape.
    const Case cases[] = {
        {0xC000, "image/png"},
        {0xC001, "text/html"},
        {0xC002, "application/x-halvern-format;value=\"Rich Text Format\""},
        {0xC003, "application/x-halvern-format;value=\"Gr\xC3\xBC\xC3\x9F" "e\""},  // as first registered, UTF-8
        {0xC004, "application/x-halvern-format;value=\"Biff12\""},
        {0xC005, "application/x-halvern-format;value=\"49157\""},  // not registered
        {13, "application/x-halvern-format;value=\"13\""},        // text is each clipboard's own
        {0, "application/x-halvern-format;value=\"0\""},
    };
    for (const Case& c : cases) EXPECT_EQ(names.MimeOf(c.format), c.mime) << c.format;

    // Registered first in lower case: still PNG and HTML by their names.
    CClipboardFormatNames lower;
    EXPECT_EQ(lower.MimeOf(lower.Register(u"html format")), "text/html");
    EXPECT_EQ(lower.MimeOf(lower.Register(u"pNg")), "image/png");
}

TEST(ClipboardFormatNames, NoNumberAfter0xFFFF) {
    CClipboardFormatNames names;
    // The range is inclusive at both ends: 0xFFFF - 0xC000 + 1 = 16384 names, F0 to F16383, use it
    // up completely.
    const uint32_t count = CClipboardFormatNames::kLastRegisteredFormat - CClipboardFormatNames::kFirstRegisteredFormat + 1;
    uint32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) last = names.Register(std::u16string(u"F" + Utf16Number(i)).c_str());
    EXPECT_EQ(last, 0xFFFFu);
    EXPECT_EQ(names.Register(u"One more"), 0u);
    // The second try shows that a refused name is not remembered as if it had been given a number.
    EXPECT_EQ(names.Register(u"One more"), 0u);
    EXPECT_EQ(names.Register(u"f0"), 0xC000u) << "the names there keep their numbers";
    EXPECT_EQ(names.MimeOf(0xFFFF), "application/x-halvern-format;value=\"F16383\"");
}
