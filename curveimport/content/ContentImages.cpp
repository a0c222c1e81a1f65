// Image XObjects named by Do and inline images between BI, ID and EI: the
// image dictionary and colour space read, the samples decoded through a
// chain of layers (filters, unpacker, Decode, palette) and handed to the
// host in bands of at most 32768 bytes through entries 39 and 61. Form
// XObjects are not drawn. No Win32.
#include "curveimport/content/ContentImages.h"

#include <cstddef>
#include <cstring>

#include "curveimport/content/ContentOperators.h"
#include "curveimport/reader/ImportCells.h"
#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/ImportErrors.h"
#include "curveimport/reader/ImportFilters.h"
#include "curveimport/reader/ImportLayers.h"
#include "hostapi/ImageBand.h"
#include "hostapi/KGMColourServices.h"

namespace {

// Turns PDF image dictionaries and their sample data into pixels for the host. The dictionary and
// colour space are checked first; then layers are stacked so that a read from the top pulls bytes
// through filters, unpacker, Decode and palette. The image description is rewritten as layers go
// on, so that in the end it describes what the top layer yields. The calibration words and the
// band record are shared by all images, so one image must be finished before the next is read.
// Layers are popped before the palette they point into is freed.
enum : int32_t { kImageEntry = 39, kImageInSpaceEntry = 61 };
enum : int32_t { kModeNormal = 0, kModeMask = imageModeMask };
enum : int32_t {
    kFamilyGray = 0, kFamilyRGB = 1, kFamilyCMYK = 2, kFamilyCalGray = 4, kFamilyCalRGB = 5, kFamilyLab = 7,
    kFamilyIndexed = 10,
};

constexpr int32_t kBandBytes = 32768;
constexpr int32_t kImageSideLimit = 32767;  // the band rectangle is int16
constexpr int32_t kHighestIndexLimit = 256;
// Four components with a pair each, the CMYK case, fill it.
constexpr int32_t kDecodeLimit = 8;

// At first what the dictionary says; after PushSampleLayers, what the top layer delivers. A 4-bit
// Indexed image over RGB starts with 1 component of 4 bits and ends with 3 of 8.
struct ImageDescription {
    int32_t family, components, width, height, bits;
    bool mask;
};

// The base fields, highest and table are filled for Indexed only. The table is freed by whoever
// holds the ImageReading, after the layers are gone.
struct ImageColourSpace {
    int32_t family, components;
    // True when samples are to be spread over 0..255, false when their values must stay as they
    // are, as palette indices must.
    bool scaled;
    int32_t baseFamily, baseComponents;
    int32_t highest;
    uint8_t* table;  // (highest + 1) x base components bytes, owned
};

// While this is null no calibrated reference is made, and images of calibrated families go to the
// host through entry 39.
KGMColourServices* gColourServices;
bool gInlineOpen;
// One calibration record serves every image: CalGray 7, CalRGB 18, Lab 10 words.
int32_t gCalibration[18];
ImageBand gBand;

// Both take the same band, matrix and mode; the second also takes the host's colour space
// reference, before the matrix.
typedef void (*CallImage)(void*, const ImageBand*, const FixedMatrix*, int32_t);
typedef void (*CallImageInSpace)(void*, const ImageBand*, void*, const FixedMatrix*, int32_t);

// ---- the sample unpacker: 1, 2 or 4 bits a sample into one byte each ----

struct UnpackLayer {
    // Must be the first member, because the layer procedure receives a StreamLayer pointer and
    // casts it to the whole structure.
    StreamLayer head;
    int32_t bits;
    int32_t rowSamples;
    int32_t scale;     // 255 / (2^bits - 1), or 1 for indices and mask bits
    int32_t rowLeft;   // samples still to come in this row
    int32_t held;      // the input byte being taken apart
    int32_t heldBits;  // bits of it not taken yet
    int32_t at, got;   // input bytes taken and read
    uint8_t input[512];
};

void UnpackProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    // On a read, *value comes in as the number of bytes wanted and goes out as the number
    // delivered. The row and bit position live in the layer, so a request may end anywhere in a
    // row.
    UnpackLayer* u = reinterpret_cast<UnpackLayer*>(layer);
    switch (request) {
    case kLayerRead: {
        // Samples of 8 bits need no unpacking, so the request goes straight to the parent.
        if (u->bits == 8) {
            *value = LayerRead(u->head.parent, buffer, *value);
            return;
        }
        uint8_t* out = static_cast<uint8_t*>(buffer);
        const int32_t wanted = *value;
        const int32_t mask = (1 << u->bits) - 1;
        int32_t done = 0;
        while (done < wanted) {
            if (u->heldBits == 0) {
                if (u->at == u->got) {
                    // No more input than the samples still wanted need, so
                    // what follows the image (an inline image's EI) stays
                    // unread: a byte gives at most 8 / bits samples.
                    const int64_t needBits = static_cast<int64_t>(wanted - done) * u->bits;
                    // Rounded up to whole bytes, and still not too many when rows are padded. Six
                    // 1-bit samples in rows of three ask for 1 byte; the row's end discards its
                    // last 5 bits, and the loop then asks for 1 more.
                    int64_t ask = (needBits + 7) / 8;
                    if (ask > static_cast<int64_t>(sizeof u->input)) ask = sizeof u->input;
                    u->at = 0;
                    u->got = LayerRead(u->head.parent, u->input, static_cast<int32_t>(ask));
                    if (u->got <= 0) {
                        // Leaves at equal to got, so a later request asks the parent again instead
                        // of taking stale input. The caller gets the short count.
                        u->got = 0;
                        break;
                    }
                }
                u->held = u->input[u->at++];
                u->heldBits = 8;
            }
            // Samples are taken from the high bits down. At 2 bits with scale 85, the byte 0xE4
            // gives 3, 2, 1, 0 and so 255, 170, 85, 0.
            u->heldBits -= u->bits;
            out[done++] = static_cast<uint8_t>(((u->held >> u->heldBits) & mask) * u->scale);
            if (--u->rowLeft == 0) {
                u->rowLeft = u->rowSamples;
                u->heldBits = 0;  // the rest of the byte ends the row
            }
        }
        *value = done;
        return;
    }
    case kLayerOpen:
        // The row counter starts from rowSamples, which must therefore be filled in before the
        // layer is opened.
        u->rowLeft = u->rowSamples;
        return;
    case kLayerClose:
        ImportFree(u);
        return;
    default:
        ImportFail(kImportErrWarningsFull);
    }
}

// ---- Decode: (Dmin, Dmax) pairs over the delivered bytes ----

struct DecodeLayer {
    StreamLayer head;
    int32_t bits;  // 1 or 8
    int32_t count;
    // Kept between reads, so that a request ending in the middle of a pixel goes on with the right
    // component.
    int32_t next;  // the pair for the next byte
    int32_t pairs[kDecodeLimit];
};

void DecodeProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    DecodeLayer* d = reinterpret_cast<DecodeLayer*>(layer);
    switch (request) {
    case kLayerRead: {
        // The parent writes into the caller's buffer and the bytes are then mapped in place, so
        // this layer needs no buffer of its own.
        const int32_t got = LayerRead(d->head.parent, buffer, *value);
        *value = got;
        if (d->count == 0) return;
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        for (int32_t i = 0; i < got; ++i) {
            const int32_t low = d->pairs[d->next], high = d->pairs[d->next + 1];
            // Steps through the pairs and wraps: with three components the index goes 0, 2, 4, 0.
            d->next = (d->next + 2) % d->count;
            if (d->bits == 1) {
                // A byte here holds eight packed samples, so only the direction of the pair can be
                // applied. A pair of 1 and 0 turns 0xF0 into 0x0F.
                if (high < low) bytes[i] = static_cast<uint8_t>(~bytes[i]);
            } else if (low != 0 || high != kFixedOne) {
                // Low and high are 16.16, and 255 stands for 1.0 in the byte. With low 1 and high
                // 0, byte 200 becomes (-65536 * 200 + 65536 * 255) >> 16 = 55. The 64-bit product
                // leaves room for wide ranges, and the next line clamps them.
                const int64_t mapped = (static_cast<int64_t>(high - low) * bytes[i] + static_cast<int64_t>(low) * 255) >> 16;
                bytes[i] = static_cast<uint8_t>(mapped < 0 ? 0 : mapped > 255 ? 255 : mapped);
            }
        }
        return;
    }
    case kLayerOpen:
        // Accepts no array, or pairs for one, three or four components. Wrapping the pair index
        // relies on the count being even.
        if ((d->count != 0 && d->count != 2 && d->count != 6 && d->count != 8) || (d->bits != 1 && d->bits != 8))
            ImportFail(kImportErrRange);
        return;
    case kLayerClose:
        ImportFree(d);
        return;
    default:
        ImportFail(kImportErrWarningsFull);
    }
}

// ---- the palette: one index byte into the base components of its entry ----

struct PaletteLayer {
    StreamLayer head;
    int32_t highest;
    int32_t components;
    const uint8_t* table;  // the colour space's, which outlives the layer
    // An entry has several bytes and a request may end inside one; the rest waits here for the
    // next read.
    int32_t entryLeft;     // bytes of the current entry not delivered
    const uint8_t* entry;
    uint8_t indices[256];
};

void PaletteProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    PaletteLayer* p = reinterpret_cast<PaletteLayer*>(layer);
    switch (request) {
    case kLayerRead: {
        // Wanted and delivered are counted in output bytes, while the parent is asked for indices,
        // each of which yields one entry of components bytes.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        const int32_t wanted = *value;
        int32_t done = 0;
        while (done < wanted) {
            // What was left of a split entry goes out before any new index is read, otherwise the
            // components would shift.
            while (p->entryLeft > 0 && done < wanted) {
                out[done++] = *p->entry++;
                --p->entryLeft;
            }
            if (done == wanted) break;
            // Whole entries still wanted, at most one index byte each.
            int32_t ask = (wanted - done + p->components - 1) / p->components;
            if (ask > static_cast<int32_t>(sizeof p->indices)) ask = sizeof p->indices;
            const int32_t got = LayerRead(p->head.parent, p->indices, ask);
            if (got <= 0) break;
            for (int32_t i = 0; i < got; ++i) {
                // An index past the last entry takes the last entry, which keeps the lookup inside
                // the table.
                const int32_t index = p->indices[i] > p->highest ? p->highest : p->indices[i];
                const uint8_t* entry = p->table + index * p->components;
                if (done + p->components <= wanted) {
                    std::memcpy(out + done, entry, static_cast<size_t>(p->components));
                    done += p->components;
                } else {
                    // Only the last index of a batch can come here, because the parent was asked
                    // for no more entries than the request needs.
                    p->entry = entry;
                    p->entryLeft = p->components;
                    while (done < wanted) {
                        out[done++] = *p->entry++;
                        --p->entryLeft;
                    }
                }
            }
        }
        *value = done;
        return;
    }
    case kLayerOpen:
        return;
    case kLayerClose:
        ImportFree(p);
        return;
    default:
        ImportFail(kImportErrWarningsFull);
    }
}

// ---- one byte a request, under an inline image's decoders ----

void TrickleProc(StreamLayer* layer, int32_t request, void* buffer, int32_t* value)
{
    // Keeps no state beyond the plain StreamLayer it is allocated as. Answering with at most one
    // byte makes the reader above ask again for more, so it takes nothing it has not asked for.
    switch (request) {
    case kLayerRead:
        *value = *value > 0 ? LayerRead(layer->parent, buffer, 1) : 0;
        return;
    case kLayerOpen:
        return;
    case kLayerClose:
        ImportFree(layer);
        return;
    default:
        ImportFail(kImportErrWarningsFull);
    }
}

// ---- reading the dictionary ----

// The value of key (or, in an inline image, of its abbreviation), resolved.
ImportCell ImageValue(const ImportCell& dictionary, const char* key, const char* abbreviation)
{
    // The dictionary goes on the stack as a borrowed cell, so it stays the caller's. The cell
    // popped at the end is the caller's to free.
    PushCell(BorrowCell(dictionary));
    if (abbreviation) DictGetResolvedEither(key, abbreviation);
    else DictGetResolved(key);
    return PopCell();
}

bool NameIs(const ImportCell& cell, const char* name)
{
    return CellKind(cell) == kCellName && !std::strcmp(CellName(cell), name);
}

// Element i of an array, resolved.
ImportCell Element(const ImportCell& array, int32_t i)
{
    // As in ImageValue, the array is only lent and the result must be freed by the caller.
    PushCell(BorrowCell(array));
    GetResolved(i);
    return PopCell();
}

// DeviceGray, DeviceRGB and DeviceCMYK (and their short names) by family.
bool DeviceFamily(const ImportCell& name, bool shortNames, int32_t* family, int32_t* components)
{
    if (NameIs(name, "DeviceGray") || (shortNames && NameIs(name, "G"))) { *family = kFamilyGray; *components = 1; return true; }
    if (NameIs(name, "DeviceRGB") || (shortNames && NameIs(name, "RGB"))) { *family = kFamilyRGB; *components = 3; return true; }
    if (NameIs(name, "DeviceCMYK") || (shortNames && NameIs(name, "CMYK"))) { *family = kFamilyCMYK; *components = 4; return true; }
    return false;
}

void ReadPaletteTable(ImportDocument* document, const ImportCell& lookup, ImageColourSpace& space)
{
    // With highest 255 and an RGB base this is 256 * 3 = 768 bytes. The product stays small
    // because ReadIndexedSpace has limited highest beforehand.
    const int32_t length = (space.highest + 1) * space.baseComponents;
    // Stored in the space at once, so that the owner's cleanup frees the table if a check or read
    // below fails.
    space.table = static_cast<uint8_t*>(ImportAlloc(static_cast<uint32_t>(length)));
    if (CellKind(lookup) == kCellBytes) {
        int32_t given = 0;
        const uint8_t* bytes = CellByteString(lookup, &given);
        // A string must hold exactly the table's bytes. From a stream only the first length bytes
        // are read.
        if (given != length) ImportFail(kImportErrSyntax);
        std::memcpy(space.table, bytes, static_cast<size_t>(length));
        return;
    }
    if (CellKind(lookup) != kCellStream) ImportFail(kImportErrSyntax);
    StreamLayer* below = nullptr;
    StreamLayer* top = nullptr;
    ImportProtected([&] {
        top = OpenStreamData(document, lookup, &below);
        LayerReadAll(top, space.table, length);
    }, [&] {
        if (top) PopLayersTo(top, below);
    });
}

void ReadIndexedSpace(ImportDocument* document, const ImportCell& array, ImageColourSpace& space)
{
    space.family = kFamilyIndexed;
    space.components = 1;
    // The samples are indices into the table, and spreading them over 0..255 would select the
    // wrong entries.
    space.scaled = false;
    if (CellCount(array) < 4) ImportFail(kImportErrSyntax);
    // The other cells start null so that the cleanup can go through all four, wherever the reading
    // stopped.
    ImportCell base = Element(array, 1), first = NullCell(), highest = NullCell(), lookup = NullCell();
    ImportProtected([&] {
        // A base space must use the full device names; the short ones are taken only for the
        // image's own space.
        if (!DeviceFamily(base, false, &space.baseFamily, &space.baseComponents)) {
            if (CellKind(base) != kCellArray || CellCount(base) < 1) ImportFail(kImportErrSyntax);
            first = Element(base, 0);
            // Calibrated bases count as the device family of as many components.
            if (NameIs(first, "CalGray")) { space.baseFamily = kFamilyGray; space.baseComponents = 1; }
            else if (NameIs(first, "CalRGB")) { space.baseFamily = kFamilyRGB; space.baseComponents = 3; }
            else if (NameIs(first, "CalCMYK")) { space.baseFamily = kFamilyCMYK; space.baseComponents = 4; }
            else ImportFail(kImportErrSyntax);
        }
        highest = Element(array, 2);
        if (CellKind(highest) != kCellInteger) ImportFail(kImportErrType);
        space.highest = CellInteger(highest);
        // Both limits are tested before the table's size is worked out from this value.
        if (space.highest > kHighestIndexLimit) ImportFail(kImportErrNoMemory);
        if (space.highest < 0) ImportFail(kImportErrSyntax);
        lookup = Element(array, 3);
        ReadPaletteTable(document, lookup, space);
    }, [&] {
        FreeCell(lookup);
        FreeCell(highest);
        FreeCell(first);
        FreeCell(base);
    });
}

// A colour-space value (resolved): a resource name, a device name or an array.
void ReadImageColourSpace(ImportDocument* document, const ImportCell& given, ImageColourSpace& space)
{
    // value is only a borrowed view, of the given cell or later of named, so it is missing from
    // the cleanup. named must stay alive while value refers to it.
    ImportCell value = BorrowCell(given), spaces = NullCell(), named = NullCell(), first = NullCell(),
               parameters = NullCell();
    ImportProtected([&] {
        // A name is looked up in the page's ColorSpace resources first. If nothing is found there
        // the name itself stays, and has to be a device name.
        if (CellKind(value) == kCellName && CellKind(document->resources) != kCellNull) {
            spaces = ImageValue(PageResources(document), "ColorSpace", nullptr);
            if (CellKind(spaces) == kCellDictionary) {
                named = ImageValue(spaces, CellName(value), nullptr);
                if (CellKind(named) != kCellNull) value = BorrowCell(named);
            }
        }
        space.scaled = true;
        switch (CellKind(value)) {
        // No colour space counts as one gray component with unscaled samples. This is the path of
        // image masks, for which ReadImageDictionary refuses a colour space.
        case kCellNull:
            space.family = kFamilyGray;
            space.components = 1;
            space.scaled = false;
            return;
        case kCellName:
            if (!DeviceFamily(value, true, &space.family, &space.components)) ImportFail(kImportErrSyntax);
            return;
        case kCellArray:
            break;
        default:
            ImportFail(kImportErrType);
        }
        if (CellCount(value) < 1) ImportFail(kImportErrSyntax);
        first = Element(value, 0);
        if (NameIs(first, "Indexed") || NameIs(first, "I")) {
            ReadIndexedSpace(document, value, space);
            return;
        }
        // Treated as plain CMYK and left before the parameters are looked at, so the array may
        // have a single element.
        if (NameIs(first, "CalCMYK")) {
            space.family = kFamilyCMYK;
            space.components = 4;
            return;
        }
        if (NameIs(first, "CalGray")) { space.family = kFamilyCalGray; space.components = 1; }
        else if (NameIs(first, "CalRGB")) { space.family = kFamilyCalRGB; space.components = 3; }
        else if (NameIs(first, "Lab")) { space.family = kFamilyLab; space.components = 3; }
        else ImportFail(kImportErrSyntax);
        if (CellCount(value) < 2) ImportFail(kImportErrType);
        parameters = Element(value, 1);
        if (CellKind(parameters) != kCellDictionary) ImportFail(kImportErrType);
        // The words go to the shared record, from which CalibratedReference takes them when the
        // bands are sent. Reading another calibrated image in between would replace them.
        ReadCalibrationWords(parameters, space.family, gCalibration);
    }, [&] {
        FreeCell(parameters);
        FreeCell(first);
        FreeCell(named);
        FreeCell(spaces);
    });
}

struct ImageReading {
    ImageDescription description;
    ImageColourSpace space;
    int32_t decodeCount;
    int32_t decode[kDecodeLimit];
};

int32_t SideOf(const ImportCell& dictionary, const char* key, const char* abbreviation)
{
    ImportCell cell = ImageValue(dictionary, key, abbreviation);
    const int16_t kind = CellKind(cell);
    const int32_t side = kind == kCellInteger ? CellInteger(cell) : 0;
    // ImportFail does not return, so the cell is freed before either check; kind and side were
    // copied out first.
    FreeCell(cell);
    if (kind != kCellInteger) ImportFail(kImportErrType);
    // The upper limit lets a side fit the band's int16 rectangle and also the whole part of a
    // 16.16 number in DeliverBands.
    if (side < 1 || side > kImageSideLimit) ImportFail(kImportErrSyntax);
    return side;
}

// A boolean key: absent is false.
bool FlagOf(const ImportCell& dictionary, const char* key, const char* abbreviation)
{
    ImportCell cell = ImageValue(dictionary, key, abbreviation);
    const int16_t kind = CellKind(cell);
    const bool value = kind == kCellBoolean && CellBoolean(cell);
    FreeCell(cell);
    // Absent was already read as false; any other kind is refused, once the cell has been freed.
    if (kind != kCellBoolean && kind != kCellNull) ImportFail(kImportErrType);
    return value;
}

// Everything but the layers: the checks come before any data is read.
// inlineImage takes the abbreviated keys and requires a colour space
// unless the image is a mask.
void ReadImageDictionary(ImportDocument* document, const ImportCell& dictionary, bool inlineImage, ImageReading& r)
{
    // An image XObject gets a null abbreviation, so only the full key is looked up for it.
    const auto shortKey = [&](const char* abbreviation) { return inlineImage ? abbreviation : nullptr; };
    ImageDescription& d = r.description;
    d.width = SideOf(dictionary, "Width", shortKey("W"));
    d.height = SideOf(dictionary, "Height", shortKey("H"));
    ImportCell bits = ImageValue(dictionary, "BitsPerComponent", shortKey("BPC"));
    // A missing or non-integer value becomes 0 and is refused by the next check, so the key is
    // required for masks too.
    d.bits = CellKind(bits) == kCellInteger ? CellInteger(bits) : 0;
    FreeCell(bits);
    if (d.bits != 1 && d.bits != 2 && d.bits != 4 && d.bits != 8) ImportFail(kImportErrSyntax);
    ImportCell second = ImageValue(dictionary, "ColorSpace2", shortKey("CS2"));
    if (CellKind(second) != kCellNull) AddImportWarning(kImportWarnInlineCS2);
    FreeCell(second);
    d.mask = FlagOf(dictionary, "ImageMask", shortKey("IM"));
    ImportCell space = ImageValue(dictionary, "ColorSpace", shortKey("CS"));
    ImportProtected([&] {
        // A mask is one bit deep and carries no colours. An inline image that is not a mask has to
        // name its space, while an XObject without one falls back to gray.
        if (d.mask && d.bits != 1) ImportFail(kImportErrSyntax);
        if (d.mask && CellKind(space) != kCellNull) ImportFail(kImportErrType);
        if (inlineImage && !d.mask && CellKind(space) == kCellNull) ImportFail(kImportErrType);
        ReadImageColourSpace(document, space, r.space);
    }, [&] { FreeCell(space); });
    d.family = r.space.family;
    d.components = r.space.components;
    switch (d.family) {
    case kFamilyGray: case kFamilyRGB: case kFamilyCMYK: case kFamilyCalGray: case kFamilyCalRGB: case kFamilyLab:
    case kFamilyIndexed:
        break;
    default:
        ImportFail(kImportErrSyntax);
    }
    ImportCell decode = ImageValue(dictionary, "Decode", shortKey("D"));
    ImportProtected([&] {
        r.decodeCount = 0;
        if (CellKind(decode) == kCellNull) return;
        if (CellKind(decode) != kCellArray) ImportFail(kImportErrRange);
        const int32_t count = CellCount(decode);
        // One pair a component as the file stores them: 2 numbers for Indexed, whatever its base,
        // and 8 for CMYK. The second test keeps the count within the array.
        if (count != 2 * d.components || count > kDecodeLimit) ImportFail(kImportErrRange);
        for (int32_t i = 0; i < count; ++i) {
            ImportCell number = Element(decode, i);
            const bool isNumber = CellIsNumber(number);
            r.decode[i] = isNumber ? CellNumber(number) : 0;
            // Freed before the failure below, because the cleanup covers only the array's cell.
            FreeCell(number);
            if (!isNumber) ImportFail(kImportErrRange);
        }
        r.decodeCount = count;
    }, [&] { FreeCell(decode); });
    FlagOf(dictionary, "Interpolate", shortKey("I"));  // checked, not used
}

// The unpacker, Decode and palette layers over the decoded data; the
// description then counts 8 bits a sample and the base's components. top
// follows every push, so that the caller's cleanup pops what was pushed.
void PushSampleLayers(StreamLayer*& top, ImageReading& r)
{
    ImageDescription& d = r.description;
    const ImageColourSpace& space = r.space;
    // One-bit samples of any space but Indexed stay packed, eight to a byte, which is also how
    // masks reach the host. Indices are unpacked at any depth, since the palette layer takes one a
    // byte.
    if (d.bits != 1 || d.family == kFamilyIndexed) {
        UnpackLayer* unpack = reinterpret_cast<UnpackLayer*>(NewLayer(sizeof(UnpackLayer), UnpackProc));
        unpack->bits = d.bits;
        // Counts samples, not pixels, because rows are padded to whole bytes. A row of 5 RGB
        // pixels at 4 bits is 15 samples in 8 bytes, with 4 bits dropped.
        unpack->rowSamples = d.components * d.width;
        // Makes the largest sample 255: the factor is 85 for 2 bits, 17 for 4 and 1 for 8.
        unpack->scale = space.scaled ? 255 / ((1 << d.bits) - 1) : 1;
        top = PushLayer(top, &unpack->head);
        d.bits = 8;
    }
    // Comes below the palette because its pairs apply to the index, not to the colours. It takes
    // d.bits after the unpacker has changed it, which tells it whether bytes hold one sample or
    // eight.
    DecodeLayer* decode = reinterpret_cast<DecodeLayer*>(NewLayer(sizeof(DecodeLayer), DecodeProc));
    decode->bits = d.bits;
    decode->count = r.decodeCount;
    std::memcpy(decode->pairs, r.decode, sizeof r.decode);
    top = PushLayer(top, &decode->head);
    if (d.family == kFamilyIndexed) {
        PaletteLayer* palette = reinterpret_cast<PaletteLayer*>(NewLayer(sizeof(PaletteLayer), PaletteProc));
        palette->highest = space.highest;
        palette->components = space.baseComponents;
        // Borrowed from the space, so the table must not be freed while this layer can still be
        // read.
        palette->table = space.table;
        top = PushLayer(top, &palette->head);
        // From here the description is that of the palette's output, which is what the band sizes
        // and the pixel kind are worked out from.
        d.family = space.baseFamily;
        d.components = space.baseComponents;
    }
}

// ---- bands ----

// A colour-space reference of the host for a calibrated family, or null.
KGMColourSpace* CalibratedReference(int32_t family)
{
    // Null sends the bands through the plain entry. An Indexed image over a calibrated base comes
    // here with a device family and so gets no reference.
    if (!gColourServices) return nullptr;
    int32_t slot = 0, count = 0;
    if (family == kFamilyCalGray) { slot = colourNewCalGray; count = 7; }
    else if (family == kFamilyCalRGB) { slot = colourNewCalRGB; count = 18; }
    else if (family == kFamilyLab) { slot = colourNewLab; count = 10; }
    else return nullptr;
    float parameters[18];
    // The words are 16.16: 65536 becomes 1.0 and 32768 becomes 0.5.
    for (int32_t i = 0; i < count; ++i) parameters[i] = static_cast<float>(gCalibration[i] / 65536.0);
    return KGMNewCalibrated(gColourServices, slot, family, parameters);
}

void DeliverBands(StreamLayer* top, const ImageDescription& d)
{
    int16_t kind = 0;
    int32_t mode = kModeNormal;
    switch (d.family) {
    case kFamilyGray: case kFamilyCalGray: kind = 0; break;
    case kFamilyRGB: case kFamilyCalRGB: kind = 1; break;
    case kFamilyCMYK: kind = 2; break;
    case kFamilyLab: kind = 3; break;
    default: ImportFail(kImportErrShortData);
    }
    const int32_t bitsPerPixel = d.components * d.bits;
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 100 pixels of 24 bits take 300.
    const int32_t bytesPerRow = (bitsPerPixel * d.width + 7) / 8;
    // Rows wider than the band buffer go one at a time in a buffer of one row.
    int32_t rowsPerBand = kBandBytes / bytesPerRow;
    if (rowsPerBand == 0) rowsPerBand = 1;
    const int32_t bufferBytes = bytesPerRow > kBandBytes ? bytesPerRow : kBandBytes;

    const FixedMatrix pending = PendingContentMatrix();
    const int32_t w = ImportIntToFixed(d.width), h = ImportIntToFixed(d.height);
    // The pending matrix maps a unit square, so its axes are divided by the pixel counts. If a is
    // 200 and the image is 100 pixels wide, each pixel covers 2 units. The second axis is negated
    // because rows run downwards.
    const FixedMatrix scaled = {ImportFixDiv(pending.a, w),  ImportFixDiv(pending.b, w),
                                -ImportFixDiv(pending.c, h), -ImportFixDiv(pending.d, h),
                                pending.h,                   pending.v};
    // The shift comes before the scaling. Row 0 is moved to -h and the negated scale takes it to
    // the top of the unit square, while row h lands at its bottom.
    const FixedMatrix matrix = ImportConcat(ImportTranslation(0, -h), scaled);

    uint8_t* buffer = static_cast<uint8_t*>(ImportAlloc(static_cast<uint32_t>(bufferBytes)));
    KGMColourSpace* reference = nullptr;
    ImportProtected([&] {
        if (d.mask) {
            // A mask has no colours of its own; the fill colour is sent ahead of the first band so
            // that the host paints with it.
            SendFillColour();
            mode = kModeMask;
        }
        reference = CalibratedReference(d.family);
        std::memset(&gBand, 0, sizeof gBand);
        // The clearing above leaves the left edge at 0. Narrowing to int16 keeps the value, as
        // SideOf limited the width.
        gBand.right = static_cast<int16_t>(d.width);
        gBand.pixels = buffer;
        gBand.bytesPerRow = bytesPerRow;
        gBand.colourKind = kind;
        gBand.bitsPerPixel = static_cast<int16_t>(bitsPerPixel);
        for (int32_t row = 0; row < d.height; row += rowsPerBand) {
            const int32_t rows = d.height - row < rowsPerBand ? d.height - row : rowsPerBand;
            // Top and bottom count from the image's first row, not the band's, so one matrix
            // serves all bands.
            gBand.top = static_cast<int16_t>(row);
            gBand.bottom = static_cast<int16_t>(row + rows);
            // Fits the buffer: rows is at most rowsPerBand, which was rounded down from its size,
            // or is 1 when the buffer is exactly one row.
            LayerReadAll(top, buffer, bytesPerRow * rows);
            if (reference)
                reinterpret_cast<CallImageInSpace>(ContentEntry(kImageInSpaceEntry))(ContentCallbackContext(), &gBand,
                                                                                     reference, &matrix, mode);
            else
                reinterpret_cast<CallImage>(ContentEntry(kImageEntry))(ContentCallbackContext(), &gBand, &matrix, mode);
        }
    }, [&] {
        // The host's port keeps its own reference to the space.
        if (reference) KGMReleaseSpace(reference);
        // The band record is static and outlives the buffer, so it must not keep the pointer.
        gBand.pixels = nullptr;
        ImportFree(buffer);
    });
}

// Reading through the base layer moves it: the content stream's window
// reads on from where it was.
template <class Body>
void KeepingBasePosition(ImportDocument* document, Body&& body)
{
    const int32_t noted = LayerTell(document->base);
    // Done as cleanup, so the position is put back when the body fails too.
    ImportProtected(body, [&] { LayerSeek(document->base, noted); });
}

// An image stream's dictionary read and its decoding chain pushed; body
// gets the chain's top and the description of the decoded samples.
template <class Body>
void WithImageData(ImportDocument* document, const ImportCell& stream, Body&& body)
{
    ImageReading r = {};
    StreamLayer* below = nullptr;
    StreamLayer* top = nullptr;
    ImportProtected([&] {
        // Comes before the data is opened, so a bad dictionary fails while top is still null and
        // there is nothing to pop.
        ReadImageDictionary(document, stream.cells[0], false, r);
        top = OpenStreamData(document, stream, &below);
        PushSampleLayers(top, r);
        // The chain is valid only while body runs. What it wants to keep has to be read out or
        // copied before it returns.
        body(top, static_cast<const ImageDescription&>(r.description));
    }, [&] {
        if (top) PopLayersTo(top, below);
        // Follows the popping, because the palette layer points into this table.
        ImportFree(r.space.table);
    });
}

void DrawImageXObject(ImportDocument* document, const ImportCell& stream)
{
    WithImageData(document, stream, [](StreamLayer* top, const ImageDescription& d) { DeliverBands(top, d); });
}

int32_t OpDo(void* client)
{
    ImportDocument* document = static_cast<ImportDocument*>(client);
    char name[256];
    PopName(name);
    KeepingBasePosition(document, [&] {
        const ImportCell resources = PageResources(document);
        // Cells not read yet start null, so the one cleanup serves each point at which the checks
        // may stop.
        ImportCell xobjects = ImageValue(resources, "XObject", nullptr), entry = NullCell(), type = NullCell(),
                   subtype = NullCell();
        ImportProtected([&] {
            if (CellKind(xobjects) == kCellNull) ImportFail(kImportErrSyntax);
            if (CellKind(xobjects) != kCellDictionary) ImportFail(kImportErrType);
            entry = ImageValue(xobjects, name, nullptr);
            if (CellKind(entry) == kCellNull) ImportFail(kImportErrSyntax);
            if (CellKind(entry) != kCellStream) {
                // An entry that cannot be drawn only adds a warning, and the page goes on. A
                // missing entry is a syntax error and fails the import.
                AddImportWarning(kImportWarnXObjectKind);
                return;
            }
            type = ImageValue(entry.cells[0], "Type", nullptr);
            if (!NameIs(type, "XObject")) ImportFail(kImportErrSyntax);
            subtype = ImageValue(entry.cells[0], "Subtype", nullptr);
            if (NameIs(subtype, "Image")) DrawImageXObject(document, entry);
            else AddImportWarning(NameIs(subtype, "Form") ? kImportWarnForm : kImportWarnXObjectKind);
        }, [&] {
            FreeCell(subtype);
            FreeCell(type);
            FreeCell(entry);
            FreeCell(xobjects);
        });
    });
    gInlineOpen = false;
    return 0;
}

int32_t OpBeginInline(void*)
{
    // The keys and values after BI gather on the stack above this mark, where ID later counts
    // them.
    PushMark(kMarkInlineImage);
    gInlineOpen = true;
    return 0;
}

int32_t OpInlineData(void* client)
{
    ImportDocument* document = static_cast<ImportDocument*>(client);
    StreamLayer* reader = document->contentReader;
    if (!reader) ImportFail(kImportErrSyntax);
    const int32_t n = CountToMark(kMarkInlineImage);
    // Keys and values come in pairs. Width 8 and height 4 leave four cells, so n is 4 and the mark
    // lies right below them at StackCell(4).
    if (n % 2) ImportFail(kImportErrBrackets);
    // The mark is turned into the one a dictionary starts with, so that BuildDictionary can
    // collect the pairs as if they had been written as an ordinary dictionary.
    StackCell(n).value = kMarkDictionary;
    BuildDictionary();
    ImportCell dictionary = PopCell();
    ImageReading r = {};
    // Starting at the reader lets the cleanup pop down to it even when no layer has been pushed.
    StreamLayer* top = reader;
    KeepingBasePosition(document, [&] {
        ImportProtected([&] {
            ReadImageDictionary(document, dictionary, true, r);
            uint8_t white = 0;
            // Takes the single white-space byte that separates ID from the data; left unread, it
            // would count as the first sample byte.
            if (LayerRead(reader, &white, 1) != 1) ImportFail(kImportErrShortData);
            PushCell(BorrowCell(dictionary));
            DictGetResolvedEither("Filter", "F");
            PushCell(BorrowCell(dictionary));
            DictGetResolvedEither("DecodeParms", "DP");
            // The filter lies under the parameters pushed after it. Both stay on the stack until
            // the filters are in place, as PushFilter is handed only the index.
            const ImportCell& filter = StackCell(1);
            int32_t filters = 0;
            if (CellKind(filter) == kCellName) filters = 1;
            else if (CellKind(filter) == kCellArray) filters = CellCount(filter);
            else if (CellKind(filter) != kCellNull) ImportFail(kImportErrType);
            // The decoders read ahead of what they deliver; fed one byte a
            // request they stop at their end-of-data mark, and the content
            // goes on right after it.
            if (filters > 0) top = PushLayer(top, NewLayer(sizeof(StreamLayer), TrickleProc));
            // Filters go on in array order: the first reads the raw data and the last delivers the
            // decoded bytes.
            for (int32_t i = 0; i < filters; ++i) top = PushFilter(document, top, i);
            ImportCell parameters = PopCell(), filterCell = PopCell();
            FreeCell(parameters);
            FreeCell(filterCell);
            // Noted before the sample layers go on, because the draining below must read the
            // decoders' own output and not unpacked samples.
            StreamLayer* decoded = top;
            PushSampleLayers(top, r);
            DeliverBands(top, r.description);
            // What the decoders hold past the rows, up to their end-of-data
            // mark (hex's ">"), is the image's too.
            if (filters > 0) {
                uint8_t rest[256];
                while (LayerRead(decoded, rest, sizeof rest) > 0) {}
            }
        }, [&] {
            // The content reader itself stays open, as the content stream is read on from it after
            // the image.
            PopLayersTo(top, reader);
            ImportFree(r.space.table);
            FreeCell(dictionary);
        });
    });
    return 0;
}

int32_t OpEndInline(void*)
{
    gInlineOpen = false;
    return 0;
}

}  // namespace

// Reads a whole image into one block instead of bands. The block passes to the caller, which must
// give it back with ImportFree; ThumbnailProcedure does that on page 0. Lab images are refused, as
// there is no pixel kind for them here.
void ReadThumbnail(ImportDocument* document, const ImportCell& stream, ImportThumbnail& out)
{
    // Past this many bytes a thumbnail is not worth the picker's memory.
    constexpr int64_t kThumbnailBytes = 0x7FFFFFF;
    if (CellKind(stream) != kCellStream) ImportFail(kImportErrType);
    WithImageData(document, stream, [&](StreamLayer* top, const ImageDescription& d) {
        int32_t kind = 0;
        switch (d.family) {
        case kFamilyGray: case kFamilyCalGray: kind = 0; break;
        case kFamilyRGB: case kFamilyCalRGB: kind = 1; break;
        case kFamilyCMYK: kind = 2; break;
        default: ImportFail(kImportErrShortData);
        }
        const int32_t bitsPerPixel = d.components * d.bits;
        // Computed in 64 bits so that the size check below sees the true product and not an
        // overflowed one.
        const int64_t bytesPerRow = (static_cast<int64_t>(bitsPerPixel) * d.width + 7) / 8;
        if (bytesPerRow * d.height > kThumbnailBytes) ImportFail(kImportErrRange);
        const int32_t bytes = static_cast<int32_t>(bytesPerRow * d.height);
        uint8_t* pixels = static_cast<uint8_t*>(ImportAlloc(static_cast<uint32_t>(bytes)));
        try {
            ImportFrame frame;
            LayerReadAll(top, pixels, bytes);
        } catch (...) {
            // The block is known only to this lambda until out is set, so a failed read has to
            // free it here before the error goes on.
            ImportFree(pixels);
            throw;
        }
        // Set last, so a failure leaves out as it was.
        out = ImportThumbnail{d.width, d.height, static_cast<int32_t>(bytesPerRow), kind, bitsPerPixel, pixels};
    });
}

void SetImageColourServices(KGMColourServices* services)
{
    gColourServices = services;
}

// An inline image needs its three operators in sequence: BI sets the mark, ID builds the
// dictionary and draws, EI ends it.
void InstallImageOperators(KeywordTable* table)
{
    AddKeyword(table, "Do", OpDo);
    AddKeyword(table, "BI", OpBeginInline);
    AddKeyword(table, "ID", OpInlineData);
    AddKeyword(table, "EI", OpEndInline);
}
