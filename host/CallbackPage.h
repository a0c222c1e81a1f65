// The page a path importer draws through the graphics callback table: the
// host's side of every entry, building the document's pen paths (in page
// points, y up from the page box's corner), handing images to a raster when
// there is one, and recording registered fonts and text runs. With a
// graphics port the same calls are painted there as they come, entry 14
// becoming its PortConcat: colours through the colour services, images
// through the inverse of their matrix. An entry that
// is present only to be present fails the run as "unexpected n".
//
// The graphics state (matrix, colour, line style and the path itself) is
// saved by entry 10 and restored by 11, so a fill between them leaves the
// path for the stroke after (B). Points are transformed when added; entry
// 14 applies its matrix before the current one. Fill, even-odd fill and
// stroke end the path; clip and even-odd clip record the clip and keep it
// for the painting or the end (entry 0) that follows, as W f and W n need.
// No Win32: natively testable.
#pragma once

#include <string>
#include <vector>

#include "hostapi/GraphicsCallbacks.h"

struct KGMPort;
struct KGMColourServices;

struct PageSegment {
    char op;          // 'm', 'l', 'c', 'h'
    float points[6];  // page points
};

struct PageItem {
    enum Kind { path, text, font } kind = path;
    std::string paint;    // fill, eofill, stroke, clip, eoclip
    std::string colour;   // "gray 0.0000", "rgb ...", "cmyk ...", "calgray ...", "calrgb ...", "lab ..."
                          // (a text run: the port's colour when it was painted)
    float width = 0;      // stroke width in page points
    std::vector<PageSegment> segments;
    std::string name;     // text runs and registered fonts
    float size = 0, x = 0, y = 0;
    std::string metrics;  // a registered font's numbers
};

class CallbackPage {
public:
    CallbackPage();
    CallbackPage(const CallbackPage&) = delete;
    CallbackPage& operator=(const CallbackPage&) = delete;

    GraphicsCallbackTable* Table() { return &table; }
    void* Context() { return this; }
    // Paints every path and image on port too (both outlive the run).
    void PaintOn(KGMPort* to, KGMColourServices* colours);

    // A glyph run the graphics port painted: its start and size in user
    // space, noted in page points (for the text form), with the port's
    // colour.
    void AddTextRun(const std::string& font, float size, float x, float y);
    // A font RegisterFontProc was given.
    void AddRegisteredFont(const RegisteredFontMetrics& metrics);

    // Whether painted paths are kept as items, for the text form (the
    // default); a raster alone needs none.
    void KeepPaths(bool keep) { keepPaths = keep; }
    const std::vector<PageItem>& Items() const { return items; }
    const std::vector<std::string>& Faults() const { return faults; }

    // The text form of --out x.txt: one line per painted path, its segments
    // one a line, then text runs and fonts, numbers with 4 decimals.
    std::string Text() const;

    struct State {
        float ctm[6] = {1, 0, 0, 1, 0, 0};
        float colour[4] = {0, 0, 0, 0};
        int32 colourModel = callbackDeviceGray;   // the entry that set it
        float calibration[18] = {};               // entries 29, 30, 32: their floats
        float width = 1;
        std::vector<PageSegment> path;
        bool hasPoint = false;
        float pointX = 0, pointY = 0;             // page points
    };
    // What the entries act on.
    State state;
    std::vector<State> saved;
    KGMPort* port = nullptr;
    KGMColourServices* colours = nullptr;
    // The state's colour made the port's current one; false when the
    // colour services gave no space.
    bool SendColour();
    // The colour last made the port's, as the text form writes it.
    std::string portColour;
    static std::string ColourText(const State& state);
    std::vector<PageItem> items;
    bool keepPaths = true;
    std::vector<std::string> faults;
    void Paint(const char* paint);
    void Fault(const std::string& text);

private:
    GraphicsCallbackTable table;
};
