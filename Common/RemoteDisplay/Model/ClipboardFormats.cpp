/*
 * Converts clipboard content between the byte blocks other programs exchange and simple in-memory
 * forms: UTF-16 text, RGBA images, HTML with its offsets, and numbered format names. Both image
 * decoders fill a ClipboardImage and both encoders read one, so PngFromDib and DibFromPng are just
 * a decode followed by an encode. The block builders collect bytes in a vector with the little-
 * and big-endian helpers and hand it to ToArray at the end. Bad input is reported by false or a
 * null result, and the output structures are filled only after the checks have passed. The one
 * lasting state is the name table, whose two maps change together under its mutex.
 */
#include "RemoteDisplay/Model/ClipboardFormats.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "OsLayer/Text/CaseMap.h"
#include "OsLayer/Text/Utf.h"

namespace RemoteDisplay {

using Base::ByteArray;
using Base::SmartPtr;
using Base::String;

namespace {

// Reading byte by byte gives the same result on any host byte order and needs no alignment of p.
// The caller must have checked that two bytes are present.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// PNG stores its lengths, sizes and CRCs with the high byte first, while the DIB fields go through
// Le32.
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The lowest byte goes out first: 40 becomes 28 00 00 00.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The highest byte goes out first: 13 becomes 00 00 00 0D.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the finished bytes into a new array. The result is null when the array has no buffer for
// non-empty input, and the builders pass that null straight on to their callers.
SmartPtr<ByteArray> ToArray(const std::vector<uint8_t>& bytes) {
    SmartPtr<ByteArray> a = new ByteArray(bytes.data(), bytes.size());
    if (bytes.size() > 0 && !a->get_Data()) return nullptr;
    return a;
}

// The limits on each side come before the product, so the 64-bit multiplication cannot overflow.
// The pixel limit is 13,107,200: 4096 by 3200 is just allowed, 4096 by 3201 is not.
bool SizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF &&
           width * height <= kMaxClipboardImagePixels;
}

// A channel value under a colour mask, scaled to 8 bits.
struct MaskChannel {
    // A zero mask means the channel is absent; Get then gives 0 and never divides by max.
    uint32_t mask = 0;
    int shift = 0;
    // The largest value the channel can hold after the shift, which maps to 255.
    uint32_t max = 0;
    // The loop ends because a non-zero mask has a set bit. For 0x7C00 the shift becomes 10 and max
    // becomes 31.
    explicit MaskChannel(uint32_t m = 0) : mask(m) {
        if (!mask) return;
        while (!((mask >> shift) & 1)) ++shift;
        max = mask >> shift;
    }
    uint8_t Get(uint32_t v) const {
        if (!mask) return 0;
        uint32_t x = (v & mask) >> shift;
        // Adding max / 2 rounds to the nearest value. With max 31, a channel value of 16 gives
        // (4080 + 15) / 31 = 132, and 31 gives 255. With max 255 the value comes out unchanged.
        return static_cast<uint8_t>((static_cast<uint64_t>(x) * 255 + max / 2) / max);
    }
};

}  // namespace

// ---- Text ----------------------------------------------------------------------------

SmartPtr<ByteArray> MakeUnicodeTextBlock(const String& text) {
    // The length decides how much is written, not a NUL: an embedded NUL goes out like any other
    // unit, and ReadUnicodeTextBlock would stop there. "Hi" becomes 48 00 69 00 00 00.
    int length = text.get_Length();
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(length) * 2 + 2);
    const char16_t* units = text;
    for (int i = 0; i < length; ++i) PutLe16(out, static_cast<uint16_t>(units[i]));
    PutLe16(out, 0);
    return ToArray(out);
}

String ReadUnicodeTextBlock(const ByteArray* block) {
    if (!block) return String(nullptr);
    std::u16string text;
    const uint8_t* data = block->get_Data();
    // Halving rounds down, so Le16 never reads past an odd last byte. A block without data counts
    // as zero units.
    uint64_t units = data ? block->get_Length() / 2 : 0;
    for (uint64_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(Le16(data + 2 * i));
        if (c == 0) break;
        text.push_back(c);
    }
    return String(std::u16string_view(text));
}

// ---- DIB -----------------------------------------------------------------------------

bool DecodeDib(const uint8_t* data, size_t size, ClipboardImage& image) {
    constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
    if (!data || size < 40) return false;
    uint32_t headerSize = Le32(data);
    // From here on headerSize is at most size, so the later subtractions size - offset cannot wrap
    // around.
    if (headerSize < 40 || headerSize > size) return false;
    int32_t width = static_cast<int32_t>(Le32(data + 4));
    int32_t rawHeight = static_cast<int32_t>(Le32(data + 8));
    uint16_t bitCount = Le16(data + 14);
    uint32_t compression = Le32(data + 16);
    uint32_t colorsUsed = Le32(data + 32);
    if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<int32_t>::min()) return false;
    // The sign of the height only gives the row order. It is negated in 64 bits and used as a
    // positive count from here on.
    bool topDown = rawHeight < 0;
    uint64_t height = topDown ? static_cast<uint64_t>(-static_cast<int64_t>(rawHeight)) : static_cast<uint64_t>(rawHeight);
    if (!SizeAllowed(static_cast<uint64_t>(width), height)) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    // Masks make sense only for 16 and 32 bits; every other compression value, including those for
    // compressed rows, is refused.
    if (compression != kBiRgb && !(compression == kBiBitfields && (bitCount == 16 || bitCount == 32))) return false;

    // Tracks the end of what has been consumed: the header, then any masks or colour table, and
    // finally the start of the pixels.
    uint64_t offset = headerSize;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == kBiBitfields) {
        // Longer headers hold the masks inside themselves, so offset does not move. With a shorter
        // header the three masks follow it as 12 separate bytes that must be skipped.
        if (headerSize >= 52) {
            masks[0] = Le32(data + 40);
            masks[1] = Le32(data + 44);
            masks[2] = Le32(data + 48);
            if (headerSize >= 56) masks[3] = Le32(data + 52);
        } else {
            if (size - offset < 12) return false;
            masks[0] = Le32(data + offset);
            masks[1] = Le32(data + offset + 4);
            masks[2] = Le32(data + offset + 8);
            offset += 12;
        }
    } else if (bitCount == 16) {
        // Without explicit masks, 16-bit pixels are read as five bits each of red, green and blue,
        // with the top bit ignored.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bitCount == 32) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
        masks[3] = 0xFF000000;  // used only when some pixel has alpha
    }

    std::vector<uint32_t> palette;
    if (bitCount <= 8) {
        // A count of 0 means the full table for the depth, for example 16 entries at 4 bits. The
        // limit of 256 and the size check come before the loop, so a huge count cannot make it
        // read past the block.
        uint64_t entries = colorsUsed ? colorsUsed : (1u << bitCount);
        if (entries > 256 || entries * 4 > size - offset) return false;
        for (uint64_t i = 0; i < entries; ++i) palette.push_back(Le32(data + offset + 4 * i));
        offset += entries * 4;
    }

    // Rows are rounded up to whole 32-bit units. Three pixels at 24 bits are 72 bits, (72 + 31) /
    // 32 = 3 units, so 12 bytes of which the last 3 are padding.
    uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    // The padding of the last row must be present too. This check is what keeps every row access
    // below inside the block.
    if (stride * height > size - offset) return false;
    const uint8_t* pixels = data + offset;

    MaskChannel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    bool anyAlpha = false;
    for (uint64_t y = 0; y < height; ++y) {
        // The output always runs top-down, so a bottom-up source is read from its last row: with
        // three rows, y = 0 reads row 2.
        const uint8_t* row = pixels + (topDown ? y : height - 1 - y) * stride;
        uint8_t* out = image.rgba.data() + y * static_cast<uint64_t>(width) * 4;
        for (int32_t x = 0; x < width; ++x, out += 4) {
            if (bitCount <= 8) {
                uint32_t bitPos = static_cast<uint32_t>(x) * bitCount;
                uint32_t byte = row[bitPos / 8];
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 has bitPos 8 and
                // takes the high half of byte 1 (shift 4); x = 3 has bitPos 12 and takes the low
                // half (shift 0).
                uint32_t index = (byte >> (8 - bitCount - bitPos % 8)) & ((1u << bitCount) - 1);
                // A table may hold fewer colours than the depth can index; an index beyond it
                // becomes black. Entries are stored blue, green, red, so red is in bits 16 to 23
                // of c.
                uint32_t c = index < palette.size() ? palette[index] : 0;
                out[0] = static_cast<uint8_t>(c >> 16);
                out[1] = static_cast<uint8_t>(c >> 8);
                out[2] = static_cast<uint8_t>(c);
                out[3] = 255;
            } else if (bitCount == 24) {
                const uint8_t* p = row + x * 3;
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = 255;
            } else {
                uint32_t v = bitCount == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
                out[0] = r.Get(v);
                out[1] = g.Get(v);
                out[2] = b.Get(v);
                // A missing alpha mask means opaque, whereas Get would return 0 for it.
                out[3] = masks[3] ? a.Get(v) : 255;
                if (masks[3] && out[3] != 0) anyAlpha = true;
            }
        }
    }
    // 32-bit pixels whose fourth byte is 0 everywhere carry no alpha: opaque.
    if (masks[3] && !anyAlpha)
        for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return true;
}

// Needs a pixel buffer that matches the dimensions exactly, otherwise the result is null; the row
// pointers below rely on that. The alpha byte is kept in the fourth byte of each pixel, where
// DecodeDib looks for it by default.
SmartPtr<ByteArray> EncodeDib(const ClipboardImage& image) {
    if (!SizeAllowed(image.width, image.height) ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return nullptr;
    std::vector<uint8_t> out;
    // Cannot overflow 32 bits, since SizeAllowed limits the product to 52,428,800 bytes. At 32
    // bits per pixel the rows need no padding.
    uint32_t sizeImage = image.width * image.height * 4;
    out.reserve(40 + sizeImage);
    PutLe32(out, 40);
    PutLe32(out, image.width);
    PutLe32(out, image.height);  // bottom-up
    PutLe16(out, 1);
    PutLe16(out, 32);
    PutLe32(out, 0);  // BI_RGB
    PutLe32(out, sizeImage);
    PutLe32(out, 2835);  // 72 dpi
    PutLe32(out, 2835);
    PutLe32(out, 0);
    PutLe32(out, 0);
    // Testing before decrementing lets the unsigned counter run from height - 1 down to 0 and stop
    // without wrapping.
    for (uint32_t y = image.height; y-- > 0;) {
        const uint8_t* row = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = row + x * 4;
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
            out.push_back(p[3]);
        }
    }
    return ToArray(out);
}

// ---- PNG -----------------------------------------------------------------------------

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Writes the length, type, body and CRC. The start is taken after the length because the CRC
// covers the type and body only, while the length counts the body alone. Type must point to at
// least four characters.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    PutBe32(out, static_cast<uint32_t>(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    PutBe32(out, static_cast<uint32_t>(crc));
}

// Picks whichever of left (a), up (b) and upper left (c) is nearest to a + b - c. The order of the
// tests settles ties as a, then b, then c, and must stay so, or decoded rows would differ from
// what the encoder filtered. For 10, 20 and 15 the estimate is 15, so c wins.
uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

}  // namespace

// Works in four steps: walk the chunks and gather IDAT, inflate it, undo the row filters, then
// expand the samples to RGBA. Image is first written after the last step that can fail, so it is
// untouched when the result is false.
bool DecodePng(const uint8_t* data, size_t size, ClipboardImage& image) {
    if (!data || size < 8 || std::memcmp(data, kPngSignature, 8) != 0) return false;
    size_t pos = 8;
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colorType = 0;
    bool haveHeader = false, ended = false;
    std::vector<uint8_t> idat;
    std::vector<uint8_t> palette;           // RGB triples
    std::vector<uint8_t> paletteAlpha;      // tRNS for palette images
    // Stays -1 when the file names no transparent colour; samples are never negative, so no pixel
    // can match it.
    int transparentGrey = -1;
    int transparentRgb[3] = {-1, -1, -1};
    while (!ended) {
        // A chunk takes at least 12 bytes: length, type and CRC. Since pos never passes size, the
        // subtraction cannot wrap, and data that runs out before IEND is refused here.
        if (size - pos < 12) return false;
        uint32_t length = Be32(data + pos);
        if (length > size - pos - 12) return false;
        const uint8_t* type = data + pos + 4;
        const uint8_t* body = data + pos + 8;
        uLong crc = crc32(0L, Z_NULL, 0);
        // Type lies directly before the body, so one run of length + 4 bytes covers both.
        crc = crc32(crc, type, length + 4);
        if (static_cast<uint32_t>(crc) != Be32(body + length)) return false;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || haveHeader) return false;
            width = Be32(body);
            height = Be32(body + 4);
            depth = body[8];
            colorType = body[9];
            if (body[10] != 0 || body[11] != 0 || body[12] != 0) return false;  // only non-interlaced
            haveHeader = true;
        } else if (!haveHeader) {
            // The first chunk must be IHDR, which also guarantees that colorType is known when
            // tRNS is read below.
            return false;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (length % 3 != 0 || length > 768) return false;
            palette.assign(body, body + length);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // The meaning of this chunk depends on the colour type: one alpha per palette entry,
            // or a single grey or RGB value that is fully transparent.
            if (colorType == 3) paletteAlpha.assign(body, body + std::min<uint32_t>(length, 256));
            else if (colorType == 0 && length >= 2) transparentGrey = (body[0] << 8) | body[1];
            else if (colorType == 2 && length >= 6)
                for (int i = 0; i < 3; ++i) transparentRgb[i] = (body[2 * i] << 8) | body[2 * i + 1];
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The image data may be split over several chunks and forms one zlib stream when
            // joined. The limit keeps the total within the 32-bit count handed to zlib.
            if (idat.size() + length > 0x7FFFFFFF) return false;
            idat.insert(idat.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if (!(type[0] & 0x20)) {
            return false;  // an unknown critical chunk
        }
        pos += 12 + length;
    }
    // The dimensions come from the file, so they are limited here before the raw buffer is sized
    // from them.
    if (!haveHeader || !SizeAllowed(width, height)) return false;
    int channels;
    switch (colorType) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return false;
    }
    // Depths below 8 pass only for the one-channel types 0 and 3. The bit arithmetic in sample
    // relies on this, as it ignores the channel number there.
    bool depthOk = depth == 8 || (depth == 16 && colorType != 3) ||
                   ((depth == 1 || depth == 2 || depth == 4) && (colorType == 0 || colorType == 3));
    if (!depthOk || (colorType == 3 && palette.empty())) return false;

    // Pixels are packed and rounded up to whole bytes per row: 10 grey pixels at 1 bit need (10 +
    // 7) / 8 = 2 bytes. Each row has one filter byte in front, hence rowBytes + 1.
    uint64_t rowBytes = (static_cast<uint64_t>(width) * channels * depth + 7) / 8;
    uint64_t rawSize = (rowBytes + 1) * height;
    std::vector<uint8_t> raw(static_cast<size_t>(rawSize));
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = idat.data();
    zs.avail_in = static_cast<uInt>(idat.size());
    zs.next_out = raw.data();
    zs.avail_out = static_cast<uInt>(raw.size());
    int rc = inflate(&zs, Z_FINISH);
    uint64_t produced = raw.size() - zs.avail_out;
    inflateEnd(&zs);
    // Z_BUF_ERROR can just mean that the output is full while input remains, so the byte count
    // decides. A stream that is cut short, or no IDAT at all, produces fewer bytes and is refused.
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || produced != rawSize) return false;

    // Undo the row filters in place.
    size_t bpp = std::max<size_t>(1, static_cast<size_t>(channels) * depth / 8);
    // Rows must go top to bottom and bytes left to right, because each filter adds neighbours that
    // have already been restored. Neighbours outside the image count as 0.
    for (uint64_t y = 0; y < height; ++y) {
        uint8_t* row = raw.data() + y * (rowBytes + 1);
        uint8_t filter = row[0];
        uint8_t* cur = row + 1;
        const uint8_t* prev = y > 0 ? raw.data() + (y - 1) * (rowBytes + 1) + 1 : nullptr;
        for (uint64_t i = 0; i < rowBytes; ++i) {
            int left = i >= bpp ? cur[i - bpp] : 0;
            int up = prev ? prev[i] : 0;
            int upLeft = prev && i >= bpp ? prev[i - bpp] : 0;
            switch (filter) {
                case 0: break;
                case 1: cur[i] = static_cast<uint8_t>(cur[i] + left); break;
                case 2: cur[i] = static_cast<uint8_t>(cur[i] + up); break;
                // The sum is formed as int, so it does not wrap before halving: 200 and 100
                // average to 150. Only the final addition wraps to 8 bits.
                case 3: cur[i] = static_cast<uint8_t>(cur[i] + (left + up) / 2); break;
                case 4: cur[i] = static_cast<uint8_t>(cur[i] + Paeth(left, up, upLeft)); break;
                default: return false;
            }
        }
    }

    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* row = raw.data() + y * (rowBytes + 1) + 1;
        uint8_t* out = image.rgba.data() + y * static_cast<uint64_t>(width) * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            // The sample s of this pixel as full value and 8-bit value.
            auto sample = [&](int s, int* full) -> uint8_t {
                if (depth == 16) {
                    const uint8_t* p = row + (static_cast<uint64_t>(x) * channels + s) * 2;
                    *full = (p[0] << 8) | p[1];
                    // The high byte serves as the 8-bit value, while full keeps all 16 bits for
                    // the comparison with the transparent colour.
                    return p[0];
                }
                if (depth == 8) {
                    *full = row[static_cast<uint64_t>(x) * channels + s];
                    return static_cast<uint8_t>(*full);
                }
                uint64_t bitPos = static_cast<uint64_t>(x) * depth;
                int v = (row[bitPos / 8] >> (8 - depth - bitPos % 8)) & ((1 << depth) - 1);
                *full = v;
                // Stretches the small range to 0 to 255: at 2 bits, the value 2 gives 2 * 255 / 3
                // = 170.
                return static_cast<uint8_t>(v * 255 / ((1 << depth) - 1));
            };
            int f0 = 0, f1 = 0, f2 = 0, f3 = 0;
            switch (colorType) {
                case 0: {
                    uint8_t g = sample(0, &f0);
                    out[0] = out[1] = out[2] = g;
                    out[3] = f0 == transparentGrey ? 0 : 255;
                    break;
                }
                case 2:
                    out[0] = sample(0, &f0);
                    out[1] = sample(1, &f1);
                    out[2] = sample(2, &f2);
                    out[3] = (f0 == transparentRgb[0] && f1 == transparentRgb[1] && f2 == transparentRgb[2]) ? 0 : 255;
                    break;
                case 3: {
                    // Only the unscaled value matters here, as it is the palette index. At 4 bits
                    // an index of 5 would come back scaled as 85.
                    sample(0, &f0);
                    size_t index = static_cast<size_t>(f0);
                    // An index beyond the palette leaves the black from the initial fill instead
                    // of failing the image.
                    if (index * 3 + 2 < palette.size()) {
                        out[0] = palette[index * 3];
                        out[1] = palette[index * 3 + 1];
                        out[2] = palette[index * 3 + 2];
                    }
                    // The alpha list may be shorter than the palette; the remaining entries are
                    // opaque.
                    out[3] = index < paletteAlpha.size() ? paletteAlpha[index] : 255;
                    break;
                }
                case 4: {
                    uint8_t g = sample(0, &f0);
                    out[0] = out[1] = out[2] = g;
                    out[3] = sample(1, &f1);
                    break;
                }
                case 6:
                    out[0] = sample(0, &f0);
                    out[1] = sample(1, &f1);
                    out[2] = sample(2, &f2);
                    out[3] = sample(3, &f3);
                    break;
            }
        }
    }
    return true;
}

// Builds the filtered rows, compresses them into a single IDAT chunk and frames the three chunks.
// Null is returned for dimensions that do not fit the buffer or when compression fails.
SmartPtr<ByteArray> EncodePng(const ClipboardImage& image) {
    if (!SizeAllowed(image.width, image.height) ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return nullptr;
    std::vector<uint8_t> raw;
    size_t rowBytes = static_cast<size_t>(image.width) * 4;
    raw.reserve((rowBytes + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        // Filter type 0 for each row, so the pixels are stored as they are.
        raw.push_back(0);
        const uint8_t* row = image.rgba.data() + y * rowBytes;
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // Holds the capacity going into compress2 and the actual length coming out, which is why
    // packed is cut down afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return nullptr;
    packed.resize(packedSize);

    std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
    std::vector<uint8_t> header;
    PutBe32(header, image.width);
    PutBe32(header, image.height);
    // 8 bits per sample, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing, which are the values DecodePng accepts.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return ToArray(out);
}

SmartPtr<ByteArray> PngFromDib(const ByteArray* dib) {
    ClipboardImage image;
    if (!dib || !DecodeDib(dib->get_Data(), static_cast<size_t>(dib->get_Length()), image)) return nullptr;
    return EncodePng(image);
}

SmartPtr<ByteArray> DibFromPng(const ByteArray* png) {
    ClipboardImage image;
    if (!png || !DecodePng(png->get_Data(), static_cast<size_t>(png->get_Length()), image)) return nullptr;
    return EncodeDib(image);
}

// ---- HTML ----------------------------------------------------------------------------

namespace {

const char kStartFragment[] = "<!--StartFragment-->";
const char kEndFragment[] = "<!--EndFragment-->";

// Pads to ten digits, so 105 becomes 0000000105 and the header keeps its length whatever the
// offsets are.
std::string Offset10(size_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%010zu", v);
    return buf;
}

}  // namespace

SmartPtr<ByteArray> MakeHtmlFormat(const std::string& fragment, const std::string& sourceUrl) {
    // The header has a fixed length, so the offsets can be computed first.
    auto header = [&](size_t sh, size_t eh, size_t sf, size_t ef) {
        std::string h = "Version:0.9\r\nStartHTML:" + Offset10(sh) + "\r\nEndHTML:" + Offset10(eh) +
                        "\r\nStartFragment:" + Offset10(sf) + "\r\nEndFragment:" + Offset10(ef) + "\r\n";
        if (!sourceUrl.empty()) h += "SourceURL:" + sourceUrl + "\r\n";
        return h;
    };
    const std::string before = std::string("<html>\r\n<body>\r\n") + kStartFragment;
    const std::string after = std::string(kEndFragment) + "\r\n</body>\r\n</html>";
    // A trial header with zero offsets gives the real length, including any SourceURL line.
    // Without one it is 105 bytes, so StartHTML is 105 and StartFragment is 105 + 36 = 141. An
    // 8-byte fragment then ends at 149 and the HTML at 185.
    size_t headerLength = header(0, 0, 0, 0).size();
    size_t startHtml = headerLength;
    size_t startFragment = startHtml + before.size();
    size_t endFragment = startFragment + fragment.size();
    size_t endHtml = endFragment + after.size();
    std::string block = header(startHtml, endHtml, startFragment, endFragment) + before + fragment + after;
    return ToArray(std::vector<uint8_t>(block.begin(), block.end()));
}

// Reads header lines until the HTML begins, then checks all offsets before filling parts, so parts
// is unchanged when the result is false.
bool ParseHtmlFormat(const uint8_t* data, size_t size, HtmlClipboardParts& parts) {
    if (!data) return false;
    // The block may end with a NUL and padding.
    size_t length = 0;
    while (length < size && data[length] != 0) ++length;
    const std::string text(reinterpret_cast<const char*>(data), length);

    // -2 means the line was not seen, which keeps it apart from an explicit -1. A missing offset
    // therefore fails the range checks below.
    long long startHtml = -2, endHtml = -2, startFragment = -2, endFragment = -2;
    std::string sourceUrl;
    size_t pos = 0;
    size_t headerEnd = std::string::npos;
    while (pos < text.size()) {
        size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        size_t colon = line.find(':');
        // The header ends at the first line that starts with a tag or has no colon.
        if (line.empty() || line[0] == '<' || colon == std::string::npos) {
            headerEnd = pos;
            break;
        }
        std::string key = line.substr(0, colon);
        // Only the first colon separates, so a URL keeps its own colons.
        std::string value = line.substr(colon + 1);
        auto number = [&](long long& out) {
            // Twelve characters at most keep the sum far from overflowing. Spaces and other
            // non-digits are refused, as is a lone minus sign.
            if (value.empty() || value.size() > 12) return false;
            size_t i = 0;
            bool negative = value[0] == '-';
            if (negative) i = 1;
            if (i == value.size()) return false;
            long long v = 0;
            for (; i < value.size(); ++i) {
                if (value[i] < '0' || value[i] > '9') return false;
                v = v * 10 + (value[i] - '0');
            }
            out = negative ? -v : v;
            return true;
        };
        if (key == "StartHTML") {
            if (!number(startHtml)) return false;
        } else if (key == "EndHTML") {
            if (!number(endHtml)) return false;
        } else if (key == "StartFragment") {
            if (!number(startFragment)) return false;
        } else if (key == "EndFragment") {
            if (!number(endFragment)) return false;
        } else if (key == "SourceURL") {
            sourceUrl = value;
        }
        pos = eol;
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    }
    if (headerEnd == std::string::npos) headerEnd = text.size();
    // Counts only up to the first NUL, so offsets into padding behind it are refused.
    const long long n = static_cast<long long>(text.size());
    if (startFragment < 0 || endFragment < startFragment || endFragment > n) return false;
    if (startFragment < static_cast<long long>(headerEnd)) return false;
    // Both must be -1 for this default; a single -1 fails the next check.
    if (startHtml == -1 && endHtml == -1) {
        startHtml = static_cast<long long>(headerEnd);
        endHtml = n;
    }
    if (startHtml < 0 || endHtml < startHtml || endHtml > n) return false;
    if (startFragment < startHtml || endFragment > endHtml) return false;
    parts.html = text.substr(static_cast<size_t>(startHtml), static_cast<size_t>(endHtml - startHtml));
    parts.fragment = text.substr(static_cast<size_t>(startFragment), static_cast<size_t>(endFragment - startFragment));
    parts.sourceUrl = sourceUrl;
    return true;
}

// ---- Registered format names -----------------------------------------------------------

namespace {

// Maps one UTF-16 unit at a time, so the key always has as many units as the name.
std::u16string UpperName(const char16_t* name) {
    std::u16string key;
    for (const char16_t* p = name; *p; ++p) key.push_back(Os::ToUpperChar(*p));
    return key;
}

}  // namespace

// The lookup comes before the range check, so known names keep returning their number even when
// the table is full. Names that differ only in case share the number and the spelling of the first
// one.
uint32_t CClipboardFormatNames::Register(const char16_t* name) {
    if (!name || !*name) return 0;
    const std::u16string key = UpperName(name);
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_numbers.find(key);
    if (it != m_numbers.end()) return it->second;
    // Numbers follow from the table size, which works only because entries are never removed. The
    // first name gets 0xC000, and there is room for 16,384.
    const uint32_t number = kFirstRegisteredFormat + static_cast<uint32_t>(m_numbers.size());
    if (number > kLastRegisteredFormat) return 0;
    m_numbers.emplace(key, number);
    m_names.emplace(number, name);
    return number;
}

std::string CClipboardFormatNames::MimeOf(uint32_t format) const {
    std::u16string name;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_names.find(format);
        if (it == m_names.end()) return "application/x-halvern-format;value=\"" + std::to_string(format) + "\"";
        // The name is copied so that the case mapping and UTF-8 conversion run after the lock is
        // released.
        name = it->second;
    }
    const std::u16string upper = UpperName(name.c_str());
    if (upper == u"PNG") return "image/png";
    // The comparison is with the upper-cased name, so these literals must be in capitals as well.
    if (upper == u"HTML FORMAT") return "text/html";
    return "application/x-halvern-format;value=\"" + Os::Utf16ToUtf8(name) + "\"";
}

}  // namespace RemoteDisplay
