#pragma once
// The byte forms of the clipboard formats the system puts and takes, for the
// IClipboard implementations that translate between them and a desktop
// clipboard's own types (text, images, HTML):
//
//   CF_UNICODETEXT  UTF-16LE units and a terminating NUL unit
//   CF_DIB          BITMAPINFOHEADER (40 bytes), then for BI_BITFIELDS the
//                   three colour masks, for 8 bits and below the colour
//                   table, then the pixel rows (each padded to 4 bytes,
//                   bottom-up for a positive height, top-down for a negative
//                   one). Read: 1, 4, 8, 16, 24 and 32 bits, BI_RGB and
//                   BI_BITFIELDS, also with the V4 and V5 headers (CF_DIBV5).
//                   Written: 32 bits BI_RGB, bottom-up, BGRA.
//   "PNG"           a PNG file. Read: every colour type at bit depths 8 and
//                   16 (palette and grey also 1, 2, 4), not interlaced.
//                   Written: 8-bit RGBA.
//   "HTML Format"   UTF-8: a header of "Key:Value" lines (Version, StartHTML,
//                   EndHTML, StartFragment, EndFragment, optional SourceURL)
//                   whose offsets are 10-digit byte offsets from the start of
//                   the block, then the HTML with the fragment between
//                   <!--StartFragment--> and <!--EndFragment-->.
//
// Readers check every size against the bytes present and refuse images above
// kMaxClipboardImagePixels before allocating; they never throw for bad input.
//
// CClipboardFormatNames is the table of registered format names that every
// IClipboard keeps (RegisterFormat), with the MIME types the desktop
// clipboards hold the formats under.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace RemoteDisplay {

// 8-bit RGBA pixels, rows top-down, no padding.
struct ClipboardImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// 0x3200000 / 4: an image whose pixels alone would pass the 50 MiB limit of
// the clipboard records is not made.
constexpr uint64_t kMaxClipboardImagePixels = 0x3200000u / 4;

// ---- Text ----------------------------------------------------------------------------
// The CF_UNICODETEXT block of a text (a null text gives the block of the empty text).
Base::SmartPtr<Base::ByteArray> MakeUnicodeTextBlock(const Base::String& text);
// The text of a block up to its first NUL unit or its end (an odd last byte
// is ignored); the null string for a null block.
Base::String ReadUnicodeTextBlock(const Base::ByteArray* block);

// ---- Images ----------------------------------------------------------------------------
bool DecodeDib(const uint8_t* data, size_t size, ClipboardImage& image);
Base::SmartPtr<Base::ByteArray> EncodeDib(const ClipboardImage& image);
bool DecodePng(const uint8_t* data, size_t size, ClipboardImage& image);
Base::SmartPtr<Base::ByteArray> EncodePng(const ClipboardImage& image);
// The conversions between the two; null when the source cannot be read.
Base::SmartPtr<Base::ByteArray> PngFromDib(const Base::ByteArray* dib);
Base::SmartPtr<Base::ByteArray> DibFromPng(const Base::ByteArray* png);

// ---- HTML ------------------------------------------------------------------------------
struct HtmlClipboardParts {
    std::string html;       // from StartHTML to EndHTML
    std::string fragment;   // from StartFragment to EndFragment
    std::string sourceUrl;  // empty when the header has none
};
// The "HTML Format" block for a UTF-8 fragment (without a terminating NUL).
Base::SmartPtr<Base::ByteArray> MakeHtmlFormat(const std::string& fragment, const std::string& sourceUrl = {});
// Reads a block; false when the header is missing, an offset is not a
// number, or the offsets are out of order or outside the block. StartHTML and
// EndHTML may be -1 (then the html is the whole block after the header).
bool ParseHtmlFormat(const uint8_t* data, size_t size, HtmlClipboardParts& parts);

// ---- Registered format names -----------------------------------------------------------
// The registered format names of one clipboard, numbered as Windows numbers
// them: one number per name, names told apart without case (each UTF-16
// unit upper-cased), handed out from kFirstRegisteredFormat in the order the
// names first come, up to kLastRegisteredFormat; 0 for a null or empty name
// and once the numbers are used up. The clipboard records of both computers
// name these formats by number. Any thread.
class CClipboardFormatNames {
public:
    static constexpr uint32_t kFirstRegisteredFormat = 0xC000;
    static constexpr uint32_t kLastRegisteredFormat = 0xFFFF;

    uint32_t Register(const char16_t* name);
    // The MIME type a desktop clipboard holds a format under: "image/png"
    // for "PNG", "text/html" for "HTML Format" (in any case), else
    // application/x-halvern-format;value="<name>" for a registered number
    // (the name as first registered, in UTF-8) and ;value="<number>" for any
    // other. The text and file formats are each clipboard's own (here they
    // are numbers like any other).
    std::string MimeOf(uint32_t format) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::u16string, uint32_t> m_numbers;  // upper-cased name -> number
    std::map<uint32_t, std::u16string> m_names;    // number -> name as first registered
};

}  // namespace RemoteDisplay
