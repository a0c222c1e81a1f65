// The variations dialog: a grid of thumbnails one adjustment away from the
// pick, modes, the fine-coarse slider, show clipping, Alt-Reset, help, and
// settings files. Thumbnails are drawn from the host's reduced image with
// the host's DisplayProc.

#include <windows.h>

#include <string.h>

#include "kits/skeleton/TileRequests.h"
#include "hostapi/SupportLibraryUI.h"
#include "kits/plain/PlainKit.h"
#include "kits/shell/Ctl3d.h"
#include "filters/alternatives/Alternatives.h"
#include "filters/alternatives/SettingsChooser.h"
#include "filters/alternatives/resource.h"

namespace {

// Runs the modal pick of an adjustment, from seeding the starting values to storing the result.
// RunVariationsDialog fills gState, opens the window and blocks, while VariationsProc handles the
// messages until OK or Cancel ends it. A click, slider move, mode change, load or reset leads to
// BuildVariationsAround, which derives the cells' adjustments from one chosen cell, and then to a
// redraw through DrawCell. The pick lives in cell kCellPick meanwhile and reaches the settings
// record on OK. ComputeVariationGeometry has to run beforehand, since the layout and the thumbnail
// buffer use its sizes.
constexpr int32 kTimerId = 1;
constexpr int32 kPickFrame = 2;     // pixels of the pick frame around a thumbnail
constexpr UINT kTimerPeriod = 100;   // ms: Cancel follows Alt without mouse movement
constexpr int32 kHelpContext = 3410;

// Control placement in client pixels, right of the top thumbnails.
constexpr int32 kColumnWidth = 150, kButtonWidth = 84, kButtonHeight = 24, kColumnGap = 12;
constexpr int32 kSliderTop = 120, kSliderHeight = 26;

// Module-wide dialog state: one dialog at a time.
struct DialogState {
    // Null outside RunVariationsDialog; VariationsProc ignores its messages then.
    VariationGlobals* g = nullptr;
    // Target of the F1 hook, set at WM_INITDIALOG and again on activation.
    HWND dialog = nullptr;
    HHOOK hook = nullptr;
    HFONT labelFont = nullptr;
    // Made only under the new shell; while it is null, controls keep their default colours.
    HBRUSH background = nullptr;
    HBRUSH panel = nullptr;
    // Number filled in by RegisterSlider; 0 until then, which VariationsProc must not compare with
    // a message.
    UINT sliderMessage = 0;
    // Which caption the Cancel button shows now, so that it is rewritten on a change of Alt and
    // not on every message.
    bool resetShowing = false;
    // Set by InitVariationsDialog before the cells are laid out, as the one-plane columns are
    // spread over the width.
    int32 clientWidth = 0, clientHeight = 0;
    uint8* thumbnail = nullptr;     // thumbnail width x height x plane count
};
DialogState gState;

HINSTANCE Instance() { return PlainInstance(); }

// One plane has no colours to vary: cells 15 to 23 replace the ring, column and saturation cells,
// and the mode buttons are hidden.
bool OnePlane(const VariationGlobals* g) { return g->planeCount == 1; }

void LoadWide(int32 id, wchar_t* buffer, int32 size)
{
    // A missing string becomes an empty one, so callers can draw or measure the buffer without a
    // check.
    if (LoadStringW(Instance(), id, buffer, size) <= 0)
        buffer[0] = 0;
}

void ShowVariationsWarning(int32 id)
{
    wchar_t text[256], title[128];
    LoadWide(id, text, 256);
    LoadWide(IDS_MESSAGE_TITLE, title, 128);
    MessageBoxW(GetActiveWindow(), text, title, MB_ICONWARNING);
}

// ---- settings files -----------------------------------------------------------
// Failures stay with the file operation: a message, and the dialog goes on.

bool ReadSettingsFile(const char* path, Adjustment* adjustment)
{
    // Other programs may go on reading the file, but an open fails while one holds it for writing.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowVariationsWarning(IDS_CANNOT_READ);
        return false;
    }
    uint8 bytes[kSettingsFileSize];
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    CloseHandle(file);
    // A failed read is treated like a short file and gives the same message. A read that succeeds
    // with too few bytes is left to the decoder, which gets the count.
    const SettingsFileStatus status = read ? DecodeSettingsFile(bytes, (int32)got, adjustment) : settingsShort;
    if (status == settingsBadVersion)
        ShowVariationsWarning(IDS_BAD_VERSION);
    else if (status == settingsShort)
        ShowVariationsWarning(IDS_CANNOT_READ);
    return status == settingsOk;
}

bool WriteSettingsFile(const char* path, const Adjustment& adjustment)
{
    uint8 bytes[kSettingsFileSize];
    EncodeSettingsFile(adjustment, bytes);
    // CREATE_ALWAYS empties an existing file of that name, so the bytes are encoded before the
    // file is opened.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowVariationsWarning(IDS_CANNOT_CREATE);
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes, sizeof bytes, &written, nullptr);
    CloseHandle(file);
    // WriteFile can succeed with fewer bytes than asked when the disk fills up, so the count is
    // tested too.
    if (!ok || written != sizeof bytes) {
        ShowVariationsWarning(IDS_DISK_FULL);
        return false;
    }
    return true;
}

// ---- help ---------------------------------------------------------------------

void ShowVariationsHelp(HWND dialog)
{
    char ini[64], section[64], key[64], helpFile[64];
    LoadStringA(Instance(), IDS_HELP_INI, ini, sizeof ini);
    LoadStringA(Instance(), IDS_HELP_SECTION, section, sizeof section);
    LoadStringA(Instance(), IDS_HELP_KEY, key, sizeof key);
    LoadStringA(Instance(), IDS_HELP_FILE, helpFile, sizeof helpFile);
    // The folder (at most 256 characters) and the help file's name.
    char path[256 + sizeof helpFile + 1];
    // Without an entry in the ini file the folder is ".", the current one.
    GetPrivateProfileStringA(section, key, ".", path, 256, ini);
    int32 length = lstrlenA(path);
    // A trailing backslash, as in the root folder "C:\", is dropped. Nothing here puts one back,
    // so the help file string has to bring its own separator.
    if (length > 0 && path[length - 1] == '\\')
        path[--length] = 0;
    lstrcpynA(path + length, helpFile, (int)(sizeof path - length));
    WinHelpA(dialog, path, HELP_CONTEXT, kHelpContext);
}

// F1 in a control goes to the dialog itself.
LRESULT CALLBACK VariationsHelpHook(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* msg = (const MSG*)lParam;
    // A negative code must be passed on untouched. IsChild is false for the dialog itself, so the
    // message posted below is not caught here again.
    if (code >= 0 && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && gState.dialog &&
        IsChild(gState.dialog, msg->hwnd)) {
        PostMessageW(gState.dialog, WM_KEYDOWN, VK_F1, msg->lParam);
        // Nonzero swallows the original key, so the control does not act on it as well.
        return 1;
    }
    return CallNextHookEx(gState.hook, code, wParam, lParam);
}

// ---- cells --------------------------------------------------------------------

Rect MakeRect(int32 left, int32 top, int32 width, int32 height)
{
    // Rect holds top before left, unlike the arguments here and the Windows RECT; the edges are
    // narrowed to 16 bits.
    return Rect{(int16)top, (int16)left, (int16)(top + height), (int16)(left + width)};
}

bool IsPickCell(int32 k)
{
    // These cells repeat the pick among its variations; 16, 19 and 22 are the middle ones of the
    // three one-plane columns. They get a frame, and clicks on them are ignored.
    return k == kCellPick || k == cellRingPick || k == cellColumnPick || k == cellSaturationPick || k == 16 ||
           k == 19 || k == 22;
}

// The group's pick cell, where AnimatePick ends.
int32 PickOfGroup(int32 k)
{
    if (k == kCellReference)
        return kCellPick;
    // Cells 12 to 14 have the same rectangles as the ring's middle row, so the ring's pick is the
    // right end for them too.
    if ((k >= 2 && k <= 8) || (k >= 12 && k <= 14))
        return cellRingPick;
    if (k >= 9 && k <= 11)
        return cellColumnPick;
    // Rounds down to the column's first cell and takes the one below it: for 20, (20 - 15) / 3 is
    // 1, and 16 + 3 gives 19.
    if (k >= 15 && k <= 23)
        return 16 + ((k - 15) / 3) * 3;
    return k;
}

// The cells drawn in the current mode.
int32 VisibleCells(const VariationGlobals* g, int32* out)
{
    // The caller's array needs room for 12 entries, the longest list: the two top cells and cells
    // 2 to 11.
    int32 n = 0;
    out[n++] = kCellReference;
    out[n++] = kCellPick;
    if (OnePlane(g)) {
        for (int32 k = 15; k <= 23; ++k)
            out[n++] = k;
    } else if (g->mode == modeSaturation) {
        for (int32 k = 12; k <= 14; ++k)
            out[n++] = k;
    } else {
        for (int32 k = 2; k <= 11; ++k)
            out[n++] = k;
    }
    return n;
}

void BuildVariationsAround(VariationGlobals* g, int32 k)
{
    Adjustment cells[kCellCount];
    // Copied by value, because the loop below overwrites the cell it came from. With the reference
    // cell as k this resets the pick.
    const Adjustment pick = g->cells[k].adjustment;
    cells[kCellReference] = ReferenceAdjustment();
    BuildVariations(pick, g->mode, g->position, OnePlane(g), cells);
    // Starts at 1, so cell 0 keeps its adjustment whatever is picked.
    for (int32 i = 1; i < kCellCount; ++i)
        g->cells[i].adjustment = cells[i];
}

void SetPosition(VariationGlobals* g, int32 position)
{
    // Clamps a stored or reported position: -2 becomes 0, and anything from kPositionCount up
    // becomes the last one. The amount and gamma factor are derived from the clamped value, so
    // position should change only through this method.
    g->position = (int16)(position < 0 ? 0 : position >= kPositionCount ? kPositionCount - 1 : position);
    g->amount = (int16)PositionAmount(g->position);
    g->gammaFactor = (float)PositionGammaFactor(g->position);
}

void LayoutVariationCells(VariationGlobals* g, const Adjustment& current)
{
    // A row is a thumbnail with its caption below. All coordinates are client pixels, taken from
    // the geometry already in the globals.
    const int32 w = g->thumbnailWidth, h = g->thumbnailHeight, m = g->margin, row = h + g->labelHeight;
    VariationCell* c = g->cells;
    for (int32 k = 0; k < kCellCount; ++k) {
        c[k].rect = MakeRect(0, 0, w, h);
        c[k].adjustment = current;
    }
    const int32 x0 = m + 15, gridTop = g->topAreaHeight + 10;
    c[0].rect = MakeRect(x0, 17, w, h);
    c[1].rect = MakeRect(x0 + w + m, 17, w, h);
    // Half a cell and half a margin to the right, which centres two cells over the gaps of the
    // middle row. With w 100, m 10 and x0 25 the middle row starts at 25, 135 and 245, and the
    // pairs above and below it at 80 and 190.
    const int32 ringX = x0 + w / 2 + m / 2;
    c[2].rect = MakeRect(ringX, gridTop, w, h);
    c[3].rect = MakeRect(ringX + w + m, gridTop, w, h);
    for (int32 i = 0; i < 3; ++i)
        c[4 + i].rect = MakeRect(x0 + i * (w + m), gridTop + row, w, h);
    c[7].rect = MakeRect(ringX, gridTop + 2 * row, w, h);
    c[8].rect = MakeRect(ringX + w + m, gridTop + 2 * row, w, h);
    // The separate column stands right of the ring, past the grid width.
    const int32 columnX = g->gridWidth + m + 3;
    for (int32 i = 0; i < 3; ++i) {
        c[9 + i].rect = MakeRect(columnX, gridTop + i * row, w, h);
        // The saturation cells reuse the ring's middle row. The mode decides which set is drawn
        // and hit, so the two never compete for a click.
        c[12 + i].rect = c[4 + i].rect;
    }
    // Spreads three columns so that the last ends m + 15 before the client's right edge. With a
    // client width of 600, m 10 and w 100 the spacing is 225: columns start at 25, 250 and 475,
    // and the last ends at 575.
    const int32 spacing = (gState.clientWidth - 2 * m - w - 30) / 2;
    for (int32 col = 0; col < 3; ++col)
        for (int32 r = 0; r < 3; ++r)
            c[15 + col * 3 + r].rect = MakeRect(x0 + col * spacing, gridTop + r * row, w, h);

    // String ids by cell index. 16001 stands at the cells that show the pick, and the one-plane
    // columns repeat the same three ids.
    static const int32 kLabels[kCellCount] = {16000, 16001, 16002, 16003, 16004, 16001, 16005, 16006,
                                              16007, 16008, 16001, 16009, 16014, 16001, 16015, 16008,
                                              16001, 16009, 16008, 16001, 16009, 16008, 16001, 16009};
    for (int32 k = 0; k < kCellCount; ++k)
        LoadWide(kLabels[k], c[k].label, 22);
    c[kCellReference].adjustment = ReferenceAdjustment();
    // Has to be set before the call below, which reads this cell as the centre of the variations.
    c[kCellPick].adjustment = current;
    BuildVariationsAround(g, kCellPick);
}

int32 HitTestVariationCell(const VariationGlobals* g, int32 x, int32 y)
{
    // Only cells visible in this mode and leading to a new pick are tested; hidden ones have
    // rectangles too and would otherwise catch clicks.
    int32 candidates[kCellCount], n = 0;
    candidates[n++] = kCellReference;
    if (OnePlane(g)) {
        for (int32 k = 15; k <= 23; ++k)
            if (k != 16 && k != 19 && k != 22)
                candidates[n++] = k;
    } else if (g->mode == modeSaturation) {
        candidates[n++] = cellLessSaturation;
        candidates[n++] = cellMoreSaturation;
    } else {
        for (int32 k = 2; k <= 11; ++k)
            if (k != cellRingPick && k != cellColumnPick)
                candidates[n++] = k;
    }
    for (int32 i = 0; i < n; ++i) {
        const Rect& r = g->cells[candidates[i]].rect;
        // Right and bottom edges are outside: a cell at 25 with width 100 is hit from 25 to 124.
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return candidates[i];
    }
    return -1;
}

RECT ToRect(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

void AnimatePick(HWND dialog, const VariationGlobals* g, int32 from)
{
    const Rect& a = g->cells[from].rect;
    const Rect& b = g->cells[PickOfGroup(from)].rect;
    HDC dc = GetDC(dialog);
    // Ten steps, from the clicked cell at i = 0 to exactly the group's pick at i = 9. Multiplying
    // before dividing keeps the precision: from 25 to 135 the first step is 25 + 110 / 9 = 37.
    for (int32 i = 0; i <= 9; ++i) {
        RECT r;
        r.left = a.left + (b.left - a.left) * i / 9;
        r.top = a.top + (b.top - a.top) * i / 9;
        r.right = r.left + (a.right - a.left);
        r.bottom = r.top + (a.bottom - a.top);
        DrawFocusRect(dc, &r);
        const DWORD start = GetTickCount();
        // Holds the rectangle until the tick count changes, which paces the movement by the system
        // timer and not by the processor.
        while (GetTickCount() == start) {
        }
        // DrawFocusRect works by XOR, so the second call with the same rectangle restores the
        // pixels. Nothing may be painted there between the two.
        DrawFocusRect(dc, &r);
    }
    ReleaseDC(dialog, dc);
}

// The clipping display of a cell's channel tables.
int32 CellClip(const VariationGlobals* g, int32 k)
{
    // Applies to the channel tables only; clipping by saturation is handled apart in DrawCell.
    if (!g->showClipping)
        return clipNone;
    if (OnePlane(g)) {
        // With one plane the column decides instead of the mode: left shows clipped shadows, right
        // clipped highlights, the middle none.
        if (k >= 15 && k <= 17)
            return clipShadows;
        if (k >= 21 && k <= 23)
            return clipHighlights;
        return clipNone;
    }
    return g->mode == modeShadows ? clipShadows : g->mode == modeHighlights ? clipHighlights : clipNone;
}

// Renders one cell from the host's reduced image: channel tables, then saturation, then the
// selection, row by row into the shared buffer. The host draws that buffer, and the caption and
// pick frame follow. The buffer is reused for the next cell, so DisplayProc must be called before
// this returns.
void DrawCell(HDC dc, VariationGlobals* g, int32 k)
{
    FilterRecord* r = g->record;
    const VariationCell& cell = g->cells[k];
    const int32 w = g->thumbnailWidth, h = g->thumbnailHeight, planes = g->planeCount;
    uint8 tables[3][256];
    const Adjustment& a = cell.adjustment;
    for (int32 c = 0; c < 3; ++c) {
        // The reference cell gets identity tables, so its channels pass unchanged and never show
        // clipping.
        if (k == kCellReference)
            for (int32 i = 0; i < 256; ++i)
                tables[c][i] = (uint8)i;
        else
            BuildChannelTable(a.black[c], a.gamma[c], a.white[c], CellClip(g, k), tables[c]);
    }
    SaturationLimits limits;
    BuildSaturationLimits(a.saturation, &limits);
    // A range test, so the saturation cells' numbers have to stay consecutive.
    const bool saturationCell = k >= cellLessSaturation && k <= cellMoreSaturation;
    const bool clipSaturation = g->showClipping && saturationCell && g->mode == modeSaturation;
    // Without a column stride the input is taken as interleaved: planes 0 to 2 give a step of 3
    // bytes.
    const int32 inStep = r->InColumnStride > 0 ? r->InColumnStride : r->InLastPlane - r->InFirstPlane + 1;
    // Blending needs a mask with pixels behind it and is left out when the host reports a separate
    // area.
    const bool blend = r->MaskPresent && !r->SeparateAreaFlag && r->MaskPixels;
    const uint8* in = (const uint8*)r->InPixels;
    const uint8* mask = (const uint8*)r->MaskPixels;
    uint8* out = gState.thumbnail;
    // Input rows advance by the host's stride, output rows are packed without padding. The map's
    // rowBytes below must match that packing.
    for (int32 y = 0; y < h; ++y, in += r->InRowStride, out += w * planes) {
        ApplyChannelTables(in, inStep, out, planes, w, tables[0], tables[1], tables[2]);
        if (planes > 1)
            ApplySaturation(out, planes, w, limits, clipSaturation);
        // Comes last, because it combines the finished output row with the untouched input row
        // through the mask.
        if (blend)
            BlendThroughSelection(in, inStep, out, planes, mask + (size_t)y * r->MaskRowStride, w);
    }
    PreviewPixelMap map = {};
    map.version = 1;
    map.bounds = VRect{0, 0, h, w};
    map.imageMode = r->ImageMode;
    map.rowBytes = w * planes;
    map.colBytes = planes;
    map.planeBytes = 1;
    map.baseAddr = gState.thumbnail;
    const VRect source = {0, 0, h, w};
    // The destination is given as row, then column: top before left.
    r->DisplayProc(&map, &source, cell.rect.top, cell.rect.left, dc);

    // The caption's band lies between this cell's pick frame and the next
    // row's; it is cleared first, so that a caption drawn again over itself
    // stays as it was.
    RECT label = {cell.rect.left - g->margin / 2, cell.rect.bottom + kPickFrame, cell.rect.right + g->margin / 2,
                  cell.rect.bottom + g->labelHeight - kPickFrame};
    FillRect(dc, &label, gState.panel);
    HGDIOBJ oldFont = SelectObject(dc, gState.labelFont);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, cell.label, -1, &label, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_TOP);
    SelectObject(dc, oldFont);
    if (IsPickCell(k)) {
        RECT inner = ToRect(cell.rect);
        // Two frames of one pixel each just outside the image, white within black. Together they
        // fill kPickFrame, the space the caption's band leaves free.
        InflateRect(&inner, 1, 1);
        FrameRect(dc, &inner, (HBRUSH)GetStockObject(WHITE_BRUSH));
        InflateRect(&inner, 1, 1);
        FrameRect(dc, &inner, (HBRUSH)GetStockObject(BLACK_BRUSH));
    }
}

void DrawVariationCells(HDC dc, VariationGlobals* g)
{
    // Without image, display procedure or buffer the panels stay empty, but the controls still
    // work.
    if (!g->record->InPixels || !g->record->DisplayProc || !gState.thumbnail)
        return;
    int32 cells[kCellCount];
    const int32 n = VisibleCells(g, cells);
    for (int32 i = 0; i < n; ++i)
        DrawCell(dc, g, cells[i]);
}

void DrawVariationPanels(HDC dc, VariationGlobals* g)
{
    const int32 m = g->margin;
    // Leaves 10 pixels on either side of the two top cells: they start at m + 15 and end at 2 * m
    // + 15 + 2 * width.
    RECT top = {m + 5, 7, m + 25 + 2 * g->thumbnailWidth + m, 17 + g->thumbnailHeight + g->labelHeight + 6};
    RECT grid = {m + 5, g->topAreaHeight, gState.clientWidth - m, gState.clientHeight - 8};
    // The fills cover the whole panels, so they have to be painted before the cells.
    FillRect(dc, &top, gState.panel);
    FillRect(dc, &grid, gState.panel);
    DrawEdge(dc, &top, EDGE_ETCHED, BF_RECT);
    DrawEdge(dc, &grid, EDGE_ETCHED, BF_RECT);
    if (OnePlane(g)) {
        HGDIOBJ oldFont = SelectObject(dc, gState.labelFont);
        SetBkMode(dc, TRANSPARENT);
        for (int32 col = 0; col < 3; ++col) {
            wchar_t header[32];
            LoadWide(IDS_HEADER_SHADOWS + col, header, 32);
            // The top cell of the column gives the header its width; the text stands just above
            // the grid panel.
            const Rect& cell = g->cells[15 + col * 3].rect;
            RECT r = {cell.left, g->topAreaHeight - g->labelHeight - 4, cell.right, g->topAreaHeight - 2};
            DrawTextW(dc, header, -1, &r, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        SelectObject(dc, oldFont);
    }
}

void Redraw(HWND dialog)
{
    // Erases the whole client area; UpdateWindow then paints at once, without waiting for the
    // message queue to run empty.
    InvalidateRect(dialog, nullptr, TRUE);
    UpdateWindow(dialog);
}

void UpdateCancelCaption(HWND dialog, bool reset)
{
    // Only the text changes. The button still sends IDCANCEL, and the command handler decides by
    // Alt what it means.
    wchar_t text[64];
    LoadWide(reset ? IDS_RESET : IDS_CANCEL, text, 64);
    SetDlgItemTextW(dialog, IDCANCEL, text);
}

void SelectMode(HWND dialog, const VariationGlobals* g)
{
    // Relies on the four button ids following the order of the modes without gaps.
    if (!OnePlane(g))
        CheckRadioButton(dialog, IDC_SHADOWS, IDC_SATURATION, IDC_SHADOWS + g->mode);
}

void Place(HWND dialog, int32 id, int32 x, int32 y, int32 width, int32 height)
{
    // Moves without repainting, which suits its use during WM_INITDIALOG, before the first paint.
    MoveWindow(GetDlgItem(dialog, id), x, y, width, height, FALSE);
}

void PIAPI DrawTicksBack(HWND, HDC dc, const RECT* track)
{
    RECT groove = *track;
    // A groove four pixels high in the middle of the track: a track from 0 to 26 gives 11 to 15.
    groove.top = (track->top + track->bottom) / 2 - 2;
    groove.bottom = groove.top + 4;
    DrawEdge(dc, &groove, EDGE_SUNKEN, BF_RECT);
}

// Sizes first, then cells, then controls: the cells need the final top area height and client
// width, and the window can be centred only once its size is set.
void InitVariationsDialog(HWND dialog, VariationGlobals* g)
{
    Ctl3dSubclassDialog(dialog);
    const int32 m = g->margin;
    const int32 x0 = m + 15 + 2 * g->thumbnailWidth + 3 * m + 10;
    const int32 buttonsX = x0 + kColumnWidth + kColumnGap;
    // The controls sit right of the top thumbnails; the grid starts below them.
    const int32 sliderBottom = kSliderTop + kSliderHeight;
    // The controls may need more height than the thumbnails: 120 + 26 + 10 = 156 pixels, or 181
    // with one plane, where the column headers need a band as well.
    const int32 minimumTop = sliderBottom + 10 + (OnePlane(g) ? 25 : 0);
    if (g->topAreaHeight < minimumTop)
        g->topAreaHeight = (int16)minimumTop;
    gState.clientWidth = 2 * m + 18 + g->gridWidth + g->thumbnailWidth;
    // Widens the client area when small thumbnails would leave the buttons outside it.
    if (gState.clientWidth < buttonsX + kButtonWidth + m)
        gState.clientWidth = buttonsX + kButtonWidth + m;
    gState.clientHeight = 3 * g->thumbnailHeight + 2 * g->labelHeight + g->topAreaHeight + 48;
    g->thumbnailArea = Rect{0, 0, (int16)gState.clientHeight, (int16)gState.clientWidth};

    // Collects the starting values that RunVariationsDialog put into the globals; from here on the
    // pick's cell holds them.
    Adjustment current;
    for (int32 c = 0; c < 3; ++c) {
        current.gamma[c] = g->gamma[c];
        current.black[c] = g->black[c];
        current.white[c] = g->white[c];
    }
    current.saturation = g->saturation;
    LayoutVariationCells(g, current);

    HWND slider = GetDlgItem(dialog, IDC_SLIDER);
    SetSliderProc(slider, &DrawTicksBack, 1);
    SetSliderThumbOff(slider, -1);
    SetSliderRange(slider, 0, kPositionCount - 1);
    SetSliderPos(slider, g->position, 1);
    SetSliderFlags(slider, 1, sliderTicks);

    RECT frame = {0, 0, gState.clientWidth, gState.clientHeight};
    // Turns the wanted client size into a window size with border and caption, for the dialog's
    // actual styles.
    AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(dialog, GWL_STYLE), FALSE,
                       (DWORD)GetWindowLongW(dialog, GWL_EXSTYLE));
    SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);

    for (int32 i = 0; i < 4; ++i) {
        HWND button = GetDlgItem(dialog, IDC_SHADOWS + i);
        if (OnePlane(g)) {
            // There are no modes to choose with one plane, so the buttons are disabled as well as
            // hidden.
            EnableWindow(button, FALSE);
            ShowWindow(button, SW_HIDE);
        } else {
            Place(dialog, IDC_SHADOWS + i, x0, 8 + 18 * i, kColumnWidth, 16);
        }
    }
    SelectMode(dialog, g);
    Place(dialog, IDC_SHOW_CLIPPING, x0, 84, kColumnWidth, 18);
    Place(dialog, IDC_FINE, x0, kSliderTop - 16, 60, 14);
    Place(dialog, IDC_COARSE, x0 + kColumnWidth - 60, kSliderTop - 16, 60, 14);
    // Replaces the static control's type bits with right alignment, so the text ends flush with
    // the slider.
    SetWindowLongW(GetDlgItem(dialog, IDC_COARSE), GWL_STYLE,
                   (GetWindowLongW(GetDlgItem(dialog, IDC_COARSE), GWL_STYLE) & ~SS_TYPEMASK) | SS_RIGHT);
    Place(dialog, IDC_SLIDER, x0, kSliderTop, kColumnWidth, kSliderHeight);
    Place(dialog, IDOK, buttonsX, 8, kButtonWidth, kButtonHeight);
    Place(dialog, IDCANCEL, buttonsX, 8 + kButtonHeight + 6, kButtonWidth, kButtonHeight);
    Place(dialog, IDC_LOAD, buttonsX, 8 + 2 * (kButtonHeight + 6) + 10, kButtonWidth, kButtonHeight);
    Place(dialog, IDC_SAVE, buttonsX, 8 + 3 * (kButtonHeight + 6) + 10, kButtonWidth, kButtonHeight);
    // Placed far right of the client area, so it is not seen; its command is still handled in
    // VariationsProc.
    Place(dialog, IDC_HELP_BUTTON, 9999, 8, kButtonWidth, kButtonHeight);
    CheckDlgButton(dialog, IDC_SHOW_CLIPPING, g->showClipping ? BST_CHECKED : BST_UNCHECKED);
    gState.resetShowing = AltKeyDown();
    UpdateCancelCaption(dialog, gState.resetShowing);
    CenterWindow(dialog, 259);
    SetFocus(GetDlgItem(dialog, IDOK));
    // WM_TIMER has no case of its own: its arrival alone makes VariationsProc look at Alt again.
    SetTimer(dialog, kTimerId, kTimerPeriod, nullptr);
}

void ResetFromSettings(HWND dialog, VariationGlobals* g)
{
    // Position, mode and clipping return to the stored settings, but the pick returns to the
    // reference and not to the stored adjustment.
    const VariationSettings* s = CurrentSettings(g->record);
    SetPosition(g, s->position);
    // A stored mode outside the four known ones becomes midtones, since it is used to pick a
    // button id.
    g->mode = g->previousMode = (int16)(s->mode >= modeShadows && s->mode <= modeSaturation ? s->mode : (int16)modeMidtones);
    g->showClipping = s->showClipping;
    SelectMode(dialog, g);
    CheckDlgButton(dialog, IDC_SHOW_CLIPPING, g->showClipping ? BST_CHECKED : BST_UNCHECKED);
    SetSliderPos(GetDlgItem(dialog, IDC_SLIDER), g->position, 1);
    AnimatePick(dialog, g, kCellReference);
    // Uses the position and mode, so it must follow their reset above.
    BuildVariationsAround(g, kCellReference);
    Redraw(dialog);
}

void PickCell(HWND dialog, VariationGlobals* g, int32 k)
{
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    AnimatePick(dialog, g, k);
    // The clicked cell's adjustment becomes the new centre, so repeated clicks add up. The
    // animation runs first, while the old thumbnails are still on screen.
    BuildVariationsAround(g, k);
    HDC dc = GetDC(dialog);
    // Draws straight over the old cells without erasing the background, which avoids the flicker
    // of a full Redraw.
    DrawVariationCells(dc, g);
    ReleaseDC(dialog, dc);
    SetCursor(old);
}

}  // namespace

// ---- exported procedures ------------------------------------------------------

extern "C" __declspec(dllexport) INT_PTR CALLBACK VariationsProc(HWND dialog, UINT message, WPARAM wParam,
                                                                  LPARAM lParam)
{
    VariationGlobals* g = gState.g;
    if (!g)
        return FALSE;
    // Alt held turns Cancel into Reset, followed on every message (and the timer).
    const bool alt = AltKeyDown();
    // Overwritten on every message, so RunVariationsDialog has to read the flag before it opens
    // the dialog.
    g->useLastSettings = alt ? 1 : 0;
    // WM_INITDIALOG is left out because InitVariationsDialog sets the caption itself.
    if (message != WM_INITDIALOG && alt != gState.resetShowing && GetDlgItem(dialog, IDCANCEL)) {
        gState.resetShowing = alt;
        UpdateCancelCaption(dialog, alt);
    }
    if (gState.sliderMessage && message == gState.sliderMessage) {
        const int16 code = (int16)HIWORD(lParam);
        // Waits for the end of a drag or step; redrawing all thumbnails during the movement would
        // hold the slider up.
        if (LOWORD(wParam) == IDC_SLIDER && (code == sliderTrackDone || code == sliderStepDone)) {
            const int32 position = (int16)LOWORD(lParam);
            // Ending a drag where it began changes nothing, so the thumbnails are not computed
            // again.
            if (position != g->position) {
                SetPosition(g, position);
                BuildVariationsAround(g, kCellPick);
                Redraw(dialog);
            }
        }
        return TRUE;
    }
    switch (message) {
    case WM_INITDIALOG:
        gState.dialog = dialog;
        InitVariationsDialog(dialog, g);
        return FALSE;   // the focus was set
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(dialog, &paint);
        DrawVariationPanels(dc, g);
        DrawVariationCells(dc, g);
        EndPaint(dialog, &paint);
        return TRUE;
    }
    case WM_LBUTTONDOWN: {
        // The casts to int16 keep coordinates signed; a negative one would otherwise turn into a
        // large positive number.
        const int32 k = HitTestVariationCell(g, (int16)LOWORD(lParam), (int16)HIWORD(lParam));
        if (k >= 0)
            PickCell(dialog, g, k);
        return TRUE;
    }
    case WM_KEYDOWN:
        if (wParam == VK_F1) {
            ShowVariationsHelp(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            gState.dialog = dialog;
        return FALSE;
    case WM_ERASEBKGND:
        if (PlainNewShell()) {
            RECT r;
            GetClientRect(dialog, &r);
            FillRect((HDC)wParam, &r, gState.background ? gState.background : GetSysColorBrush(COLOR_BTNFACE));
            // A dialog procedure passes its real answer through DWLP_MSGRESULT; 1 says the
            // background is already erased.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (PlainNewShell() && gState.background) {
            SetBkMode((HDC)wParam, TRANSPARENT);
            SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
            // The colour messages are an exception to that: the brush is returned directly, not
            // through DWLP_MSGRESULT.
            return (INT_PTR)gState.background;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        // The low four bits are used by Windows itself and must be masked off. Handling the close
        // here makes Alt+F4 cancel: passed on, it would arrive as IDCANCEL with Alt down and reset
        // the dialog.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            KillTimer(dialog, kTimerId);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        switch (id) {
        case IDC_SHADOWS:
        case IDC_MIDTONES:
        case IDC_HIGHLIGHTS:
        case IDC_SATURATION:
            if (HIWORD(wParam) == BN_CLICKED && !OnePlane(g) && g->mode != id - IDC_SHADOWS) {
                g->mode = (int16)(id - IDC_SHADOWS);
                // Rebuilds around the present pick, so a change of mode keeps what was chosen so
                // far.
                BuildVariationsAround(g, kCellPick);
                Redraw(dialog);
                g->previousMode = g->mode;
            }
            return TRUE;
        case IDC_SHOW_CLIPPING:
            // Changes the display alone; the adjustments stay, so a redraw is enough.
            g->showClipping = IsDlgButtonChecked(dialog, IDC_SHOW_CLIPPING) == BST_CHECKED;
            Redraw(dialog);
            return TRUE;
        case IDC_LOAD: {
            const char* path = ChooseSettingsFile(Instance(), dialog, kChooseOpen);
            // Decoded into a local, so a file that cannot be read leaves the pick as it was.
            Adjustment loaded;
            if (path && ReadSettingsFile(path, &loaded)) {
                g->cells[kCellPick].adjustment = loaded;
                BuildVariationsAround(g, kCellPick);
                Redraw(dialog);
            }
            return TRUE;
        }
        case IDC_SAVE: {
            const char* path = ChooseSettingsFile(Instance(), dialog, kChooseSave);
            if (path)
                WriteSettingsFile(path, g->cells[kCellPick].adjustment);
            return TRUE;
        }
        case IDC_HELP_BUTTON:
            ShowVariationsHelp(dialog);
            return TRUE;
        case IDCANCEL:
            // Uses the key state taken at the start of this message, the same one the caption was
            // just matched to.
            if (alt) {
                ResetFromSettings(dialog, g);
                return TRUE;
            }
            KillTimer(dialog, kTimerId);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDOK:
            KillTimer(dialog, kTimerId);
            // The pick stays in its cell; RunVariationsDialog copies it out after the window is
            // gone.
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

void ShowVariationsAbout(const AboutBoxRecord* about) { ShowAboutBox(about); }

// The high bit of the key state means down, which makes the short negative.
bool AltKeyDown() { return GetKeyState(VK_MENU) < 0; }

bool LoadVariationLayout(VariationLayout* layout)
{
    HRSRC found = FindResourceW(Instance(), MAKEINTRESOURCEW(IDR_LAYOUT), L"XWDS");
    // A resource smaller than the record is refused, as the copy below would read past its end.
    if (!found || SizeofResource(Instance(), found) < sizeof(VariationLayout))
        return false;
    HGLOBAL loaded = LoadResource(Instance(), found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return false;
    memcpy(layout, bytes, sizeof *layout);
    return true;
}

// The label font: face "Helv", 9 pixels, the system font's character set.
static HFONT CreateLabelFont()
{
    // Only the character set is taken from the system font, so that labels in the system's
    // language can be drawn.
    LOGFONTW system = {};
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof system, &system);
    return CreateFontW(-9, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, system.lfCharSet, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, 0x20, L"Helv");
}

void ComputeVariationGeometry(VariationGlobals* g)
{
    const VariationLayout& layout = g->layout;
    g->margin = layout.margin;
    g->labelHeight = layout.labelHeight;
    g->labelWidth = layout.labelWidth;
    // Zero in the layout asks for measuring, which follows the translated labels.
    if (g->labelWidth == 0) {
        // The widest of the cell labels in the label font.
        HFONT font = CreateLabelFont();
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        static const int32 kMeasured[] = {16000, 16001, 16002, 16003, 16004, 16005, 16006,
                                          16007, 16008, 16009, 16014, 16015};
        for (int32 id : kMeasured) {
            wchar_t text[32];
            LoadWide(id, text, 32);
            SIZE size = {};
            GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
            if (size.cx > g->labelWidth)
                g->labelWidth = (int16)size.cx;
        }
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        DeleteObject(font);
    }
    const int32 screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // Divides the screen into three columns with one plane, else into four: three of the ring and
    // the separate column.
    int32 largestWidth = OnePlane(g) ? (screenWidth - 4 * g->margin - 60) / 3 : (screenWidth - 6 * g->margin - 45) / 4;
    int32 largestHeight = (screenHeight - 3 * g->labelHeight - 100) / 4;
    if (largestWidth < 1)
        largestWidth = 1;
    if (largestHeight < 1)
        largestHeight = 1;
    g->largestCellWidth = (int16)largestWidth;
    g->largestCellHeight = (int16)largestHeight;
    g->largestThumbnail = Rect{0, 0, (int16)largestHeight, (int16)largestWidth};

    // An empty target counts as one pixel, which keeps the step and the thumbnail at 1 or more.
    const int32 tw = g->targetWidth > 0 ? g->targetWidth : 1, th = g->targetHeight > 0 ? g->targetHeight : 1;
    // The smallest whole reduction that fits both directions. For 3050 x 2000 in cells of 300 x
    // 200 the division gives 10, but 305 is still too wide, so the step becomes 11 and the
    // thumbnail 277 x 181.
    int32 step = tw / largestWidth > th / largestHeight ? tw / largestWidth : th / largestHeight;
    if (step < 1)
        step = 1;
    if (tw / step > largestWidth || th / step > largestHeight)
        ++step;
    g->proxyStep = step;
    // A very narrow image can divide down to nothing: 5 pixels at step 10 give 0, which is raised
    // to 1.
    g->thumbnailWidth = tw / step > 0 ? tw / step : 1;
    g->thumbnailHeight = th / step > 0 ? th / step : 1;
    g->thumbnailRect = Rect{0, 0, (int16)g->thumbnailHeight, (int16)g->thumbnailWidth};
    // Widens the gap until neighbouring captions no longer overlap: a label of 120 over a
    // thumbnail of 100 with margin 10 makes the margin 20.
    if (g->labelWidth > g->thumbnailWidth + g->margin)
        g->margin = (int16)(g->labelWidth - g->thumbnailWidth);
    // Keeps a row at 25 pixels for very flat thumbnails: a height of 6 gets a label height of 19.
    if (g->thumbnailHeight < 10)
        g->labelHeight = (int16)(25 - g->thumbnailHeight);
    int32 top = g->thumbnailHeight + g->labelHeight + (OnePlane(g) ? 37 : 27);
    const int32 minimumTop = OnePlane(g) ? 130 : layout.minTopArea;
    // A first value; InitVariationsDialog raises it when the controls need more.
    g->topAreaHeight = (int16)(top < minimumTop ? minimumTop : top);
    int32 grid = 3 * g->thumbnailWidth + 4 * g->margin + 30;
    const int32 minimumGrid = g->thumbnailWidth + g->margin + layout.gridExtra;
    g->gridWidth = (int16)(grid < minimumGrid ? minimumGrid : grid);
}

int16 RunVariationsDialog(VariationGlobals* g)
{
    FilterRecord* r = g->record;
    VariationSettings* s = CurrentSettings(r);
    // Decides the starting adjustment only. Mode, position and clipping come from the stored
    // settings in both cases.
    if (g->useLastSettings) {
        for (int32 c = 0; c < 3; ++c) {
            g->gamma[c] = s->gamma[c];
            g->black[c] = s->black[c];
            g->white[c] = s->white[c];
        }
        g->saturation = s->saturation;
    } else {
        const Adjustment reference = ReferenceAdjustment();
        for (int32 c = 0; c < 3; ++c) {
            g->gamma[c] = reference.gamma[c];
            g->black[c] = reference.black[c];
            g->white[c] = reference.white[c];
        }
        g->saturation = reference.saturation;
    }
    // The caller allocates the cells; without them the run ends with a memory error before
    // anything is created here.
    if (!g->cells) {
        g->result = memFullErr;
        return 0;
    }
    // Clears what an earlier dialog left, so the brushes and the slider message start out as
    // unset.
    gState = DialogState{};
    gState.g = g;
    gState.labelFont = CreateLabelFont();
    {
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, gState.labelFont);
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        // A caption's line and the pick frames above and below it.
        const int32 height = g->thumbnailHeight < 10 ? 25 - g->thumbnailHeight : metrics.tmHeight + 2 * kPickFrame;
        if (height > 0)
            g->labelHeight = (int16)height;
    }
    g->showClipping = s->showClipping ? 1 : 0;
    g->mode = g->previousMode = (int16)(s->mode >= modeShadows && s->mode <= modeSaturation ? s->mode : (int16)modeMidtones);
    SetPosition(g, s->position);

    // One buffer of a single thumbnail's size, with packed rows, serves all cells in turn.
    gState.thumbnail = (uint8*)NewPtr(g->thumbnailWidth * g->thumbnailHeight * g->planeCount);
    if (!gState.thumbnail) {
        DeleteObject(gState.labelFont);
        gState = DialogState{};
        g->result = memFullErr;
        return 0;
    }
    // Limited to this thread, so no module handle is passed. A failed hook costs only F1 inside
    // controls.
    gState.hook = SetWindowsHookExW(WH_MSGFILTER, VariationsHelpHook, nullptr, GetCurrentThreadId());
    // Stays -1 when the slider class cannot be registered, and is then handled as a cancelled
    // dialog.
    INT_PTR answer = -1;
    if (RegisterSlider(Instance(), &gState.sliderMessage)) {
        const WindowsKind kind = DetectWindowsKind();
        LoadCtl3d(Instance(), kind);
        if (kind.newShell)
            gState.background = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        gState.panel = CreateSolidBrush(RGB(212, 212, 212));
        SetWatchProperty(r, 1);
        HWND owner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
        // Blocks until EndDialog. The brushes, font and buffer are used while painting and may be
        // released only after this returns.
        answer = DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_VARIATIONS), owner, VariationsProc, 0);
        SetWatchProperty(r, 0);
        if (gState.background)
            DeleteObject(gState.background);
        DeleteObject(gState.panel);
        UnloadCtl3d(Instance());
        UnRegisterSlider(Instance());
    }
    if (gState.hook)
        UnhookWindowsHookEx(gState.hook);
    DeleteObject(gState.labelFont);
    DisposePtr((Ptr)gState.thumbnail);
    // Clears the pointer to the globals too, so that a late message finds null and is ignored.
    gState = DialogState{};

    // A dialog that could not be shown counts as cancelled.
    if (answer == IDCANCEL || answer == -1 || answer == 0) {
        // Leaves before the settings are touched, so cancelling keeps the stored record as it was.
        g->result = resultAlreadyReported;
        return 0;
    }
    const Adjustment& pick = g->cells[kCellPick].adjustment;
    for (int32 c = 0; c < 3; ++c) {
        // Written twice: the globals serve the filtering of this run, the settings record a later
        // one.
        g->gamma[c] = s->gamma[c] = pick.gamma[c];
        g->black[c] = s->black[c] = pick.black[c];
        g->white[c] = s->white[c] = pick.white[c];
    }
    g->saturation = s->saturation = pick.saturation;
    // SetPosition has clamped this value, so the record gets a valid position even if it held
    // another before.
    s->position = g->position;
    s->mode = g->mode;
    s->thumbnailArea = g->thumbnailArea;
    s->showClipping = g->showClipping;
    return 1;
}
