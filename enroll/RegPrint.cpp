/*
 * Prints the registration form on a printer the user picks: a metafile picture at the top of the
 * first page, then label and value lines below it, on further pages as needed. RegPrintForm drives
 * the run and calls RegPlayFormMetafile for the picture, whose height decides where the text
 * begins. Two file-level variables, the cancel flag and the dialog handle, join it to the abort
 * procedure and the Cancel dialog, so one run at a time is possible. A Cancel takes effect only
 * when RegAbortProc pumps messages.
 */
#include "enroll/RegPrint.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enroll/RegFields.h"
#include "enroll/RegStore.h"
#include "enroll/resource.h"

namespace {

const DWORD kPlaceableKey = 0x9AC6CDD7;
enum { kPlaceableHeaderSize = 22, kMetaHeaderSize = 18 };

// Cleared at the start of a run, not at its end, because RegPrintForm still reads it for its
// result.
volatile bool g_abortPrinting = false;
HWND g_abortDialog = nullptr;

#pragma pack(push, 2)
// The header as it lies in the file. Two-byte packing matters for the size: natural alignment
// would leave the offsets alone but round 22 bytes up to 24.
struct PlaceableHeader {
    DWORD key;
    WORD handle;
    SHORT left, top, right, bottom;
    WORD unitsPerInch;
    DWORD reserved;
    WORD checksum;
};
#pragma pack(pop)
static_assert(sizeof(PlaceableHeader) == kPlaceableHeaderSize, "placeable header is 22 bytes");
static_assert(offsetof(PlaceableHeader, unitsPerInch) == 14 && offsetof(PlaceableHeader, checksum) == 20,
              "placeable header layout");

void FormMessage(HINSTANCE instance, HWND owner, unsigned id) {
    char text[512];
    RegLoadString(instance, id, text, sizeof text);
    MessageBoxA(owner, text, nullptr, MB_OK | MB_ICONERROR);
}

int CALLBACK PlayRecord(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM) {
    PlayMetaFileRecord(dc, table, record, objects);
    return 1;
}

}  // namespace

int RegPlayFormMetafile(HINSTANCE instance, HWND owner, HDC dc, int method, int region, int* height) {
    *height = 0;
    // The string table holds the regional names under consecutive ids, so an index outside 0 to 2
    // must not reach the addition below; 7 or -1 becomes 2.
    if (region < 0 || region > 2)
        region = 2;
    char name[64], extension[16], path[MAX_PATH + 80];
    RegLoadString(instance, (method == kRegPrintMail ? IDS_FORM_MAIL_USA : IDS_FORM_FAX_USA) + region, name,
                  sizeof name);
    RegLoadString(instance, IDS_FORM_EXTENSION, extension, sizeof extension);
    // A return equal to the buffer size means the path was cut, so it is dropped and the file name
    // is used without a directory. The 80 bytes beyond MAX_PATH hold a name of 63, the dot, an
    // extension of 15 and the terminator.
    DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        path[0] = 0;
    char* slash = strrchr(path, '\\');
    if (slash)
        slash[1] = 0;
    else
        path[0] = 0;
    snprintf(path + strlen(path), sizeof path - strlen(path), "%s.%s", name, extension);

    OFSTRUCT unused;
    (void)unused;
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) {
        FormMessage(instance, owner, IDS_FORM_OPEN);
        return 0;
    }
    int result = 0;
    DWORD key = 0;
    PlaceableHeader placeable;
    METAHEADER meta;
    BYTE* bits = nullptr;
    LONG fileSize = _llseek(file, 0, FILE_END);
    _llseek(file, 0, FILE_BEGIN);
    if (_lread(file, &key, 4) != 4) {
        FormMessage(instance, owner, IDS_FORM_READ);
    } else if (key != kPlaceableKey) {
        FormMessage(instance, owner, IDS_FORM_KEY);
    } else if (_llseek(file, 0, FILE_BEGIN) != 0 ||
               _lread(file, &placeable, kPlaceableHeaderSize) != kPlaceableHeaderSize) {
        FormMessage(instance, owner, IDS_FORM_HEADER);
    } else if (_llseek(file, kPlaceableHeaderSize, FILE_BEGIN) != kPlaceableHeaderSize ||
               _lread(file, &meta, kMetaHeaderSize) != kMetaHeaderSize) {
        FormMessage(instance, owner, IDS_FORM_METAHEADER);
    } else {
        // The size is the file's word: bounded by what the file holds.
        DWORD bytes = meta.mtSize <= 0x7FFFFFFFu / 2 ? meta.mtSize * 2 : 0xFFFFFFFFu;
        // mtSize counts 16-bit words. A count too large to double became 0xFFFFFFFF, which no file
        // size can satisfy. Testing fileSize against 22 first keeps the subtraction from going
        // negative and turning into a huge DWORD. A file of 1022 bytes allows at most 1000, or 500
        // words.
        if (bytes < kMetaHeaderSize || fileSize < kPlaceableHeaderSize ||
            bytes > static_cast<DWORD>(fileSize - kPlaceableHeaderSize)) {
            FormMessage(instance, owner, IDS_FORM_BITS);
        } else if (!(bits = static_cast<BYTE*>(calloc(bytes, 1)))) {
            FormMessage(instance, owner, IDS_FORM_MEMORY);
        } else {
            HMETAFILE metafile = nullptr;
            if (_llseek(file, kPlaceableHeaderSize, FILE_BEGIN) == kPlaceableHeaderSize &&
                _lread(file, bits, bytes) == bytes)
                metafile = SetMetaFileBitsEx(bytes, bits);
            if (!metafile) {
                FormMessage(instance, owner, IDS_FORM_BITS);
            } else {
                // A zero divisor would make the MulDiv calls below fail, so 1440 units per inch is
                // used instead.
                int unitsPerInch = placeable.unitsPerInch ? placeable.unitsPerInch : 1440;
                int width = placeable.right - placeable.left;
                int tall = placeable.bottom - placeable.top;
                // MulDiv: a printer's dots per inch are fewer than the file's units.
                int viewWidth = MulDiv(GetDeviceCaps(dc, LOGPIXELSX), width, unitsPerInch);
                // For example, 15840 units at 1440 per inch on a 600-dpi printer give 6600 dots.
                int viewHeight = MulDiv(GetDeviceCaps(dc, LOGPIXELSY), tall, unitsPerInch);
                // This mode has to come first: in MM_TEXT the two extent calls are ignored.
                SetMapMode(dc, MM_ANISOTROPIC);
                SetWindowOrgEx(dc, placeable.left, placeable.top, nullptr);
                SetWindowExtEx(dc, width, tall, nullptr);
                SetViewportOrgEx(dc, 0, 0, nullptr);
                SetViewportExtEx(dc, viewWidth, viewHeight, nullptr);
                EnumMetaFile(dc, metafile, PlayRecord, 0);
                DeleteMetaFile(metafile);
                // The text that follows is placed in device dots from the page corner, and
                // changing the mode alone does not reset the origins.
                SetMapMode(dc, MM_TEXT);
                SetWindowOrgEx(dc, 0, 0, nullptr);
                SetViewportOrgEx(dc, 0, 0, nullptr);
                *height = viewHeight;
                result = 1;
            }
        }
    }
    _lclose(file);
    free(bits);
    return result;
}

// The caller owns the font and deletes it. Face, point size and character set come from the string
// table, the last two as decimal text.
HFONT RegPrintFont(HDC dc, HINSTANCE instance) {
    char face[LF_FACESIZE], text[16];
    RegLoadString(instance, IDS_PRINT_FACE, face, sizeof face);
    RegLoadString(instance, IDS_PRINT_POINTS, text, sizeof text);
    int points = atoi(text);
    RegLoadString(instance, IDS_PRINT_CHARSET, text, sizeof text);
    LOGFONTA font;
    memset(&font, 0, sizeof font);
    // A negative height asks for the character height without internal leading: 10 points at 600
    // dpi give -83.
    font.lfHeight = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    font.lfCharSet = static_cast<BYTE>(atoi(text));
    font.lfWeight = FW_NORMAL;
    snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face);
    return CreateFontIndirectA(&font);
}

// Drains the thread's queue so that a click on Cancel can reach RegAbortDlgProc, and stops once
// the flag is up. A FALSE result tells GDI to give up the job. IsDialogMessageA comes first so
// that the keyboard works in the modeless dialog.
BOOL CALLBACK RegAbortProc(HDC, int) {
    MSG message;
    while (!g_abortPrinting && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!g_abortDialog || !IsDialogMessageA(g_abortDialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // Idle, as a modal dialog's loop tells the abort dialog's owner.
    if (g_abortDialog && !g_abortPrinting && GetWindow(g_abortDialog, GW_OWNER))
        SendMessageA(GetWindow(g_abortDialog, GW_OWNER), WM_ENTERIDLE, MSGF_DIALOGBOX,
                     reinterpret_cast<LPARAM>(g_abortDialog));
    return !g_abortPrinting;
}

namespace {

// GDI runs the abort procedure inside StartDoc, and Windows inside EndPage
// as well, but not every system does: each page end runs it first, so that
// a Cancel pressed while a page was drawn stops before the next page.
bool PageEndAllowed(HDC dc) { return RegAbortProc(dc, 0) != FALSE; }

}  // namespace

// Cancel only raises the flag; the window stays until RegPrintForm has unwound the job and
// destroys it.
INT_PTR CALLBACK RegAbortDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            g_abortPrinting = true;
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

int RegPrintForm(HINSTANCE instance, HWND owner, int method, int region) {
    PRINTDLGA choice;
    memset(&choice, 0, sizeof choice);
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = owner;
    choice.Flags = PD_RETURNDC | PD_PRINTSETUP;
    choice.nCopies = 1;
    BOOL chosen = PrintDlgA(&choice);
    if (choice.hDevMode)
        GlobalFree(choice.hDevMode);
    if (choice.hDevNames)
        GlobalFree(choice.hDevNames);
    if (!chosen || !choice.hDC)
        return 0;
    HDC dc = choice.hDC;

    HCURSOR cursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    g_abortPrinting = false;
    g_abortDialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_PRINTING), owner, RegAbortDlgProc, 0);
    if (!g_abortDialog) {
        SetCursor(cursor);
        FormMessage(instance, owner, IDS_PRINT_WINDOW_FAILED);
        DeleteDC(dc);
        return 0;
    }
    // With its owner disabled the modeless dialog acts as a modal one, although the abort
    // procedure dispatches messages for the thread's other windows too.
    if (owner)
        EnableWindow(owner, FALSE);
    SetAbortProc(dc, RegAbortProc);
    ShowWindow(g_abortDialog, SW_SHOW);
    UpdateWindow(g_abortDialog);
    SetCursor(cursor);

    bool failed = false;
    HFONT font = nullptr;
    HGDIOBJ previousFont = nullptr;
    char documentName[128];
    RegLoadString(instance, IDS_PRINT_DOCUMENT, documentName, sizeof documentName);
    DOCINFOA document;
    memset(&document, 0, sizeof document);
    document.cbSize = sizeof document;
    document.lpszDocName = documentName;
    int y = 0;
    if (StartDocA(dc, &document) <= 0) {
        // The abort procedure runs inside StartDoc too: a cancel there is no failure to report.
        if (!g_abortPrinting) {
            char text[512];
            RegLoadString(instance, IDS_PRINT_JOB_FAILED, text, sizeof text);
            MessageBoxA(owner, text, nullptr, MB_OK | MB_ICONERROR);
        }
        failed = true;
    } else if (StartPage(dc) <= 0 || !RegPlayFormMetafile(instance, owner, dc, method, region, &y)) {
        failed = true;
        AbortDoc(dc);
    } else {
        font = RegPrintFont(dc, instance);
        previousFont = SelectObject(dc, font);
        TEXTMETRICA metrics;
        GetTextMetricsA(dc, &metrics);
        int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
        // The lowest y at which a whole line fits: 6600 dots and a 100-dot line give 6500, and a
        // line at 6500 still prints.
        int bottom = GetDeviceCaps(dc, VERTRES) - lineHeight;
        y += lineHeight;
        RegSource source = RegRegistrySource(&instance);
        RegFieldWalk walk;
        for (const RegField* row = RegFirstField(&walk); row && !failed && !g_abortPrinting;
             row = RegNextField(&walk)) {
            if (row->include != 1)
                continue;
            char label[kRegValueSize], value[kRegValueSize];
            RegLoadString(instance, row->labelId, label, sizeof label);
            TextOutA(dc, 0, y, label, static_cast<int>(strlen(label)));
            // The label stands even when there is no value. The column counts average character
            // widths, so column 30 at width 40 starts at x = 1200.
            if (RegFieldText(*row, source, kRegForPrinting, value))
                TextOutA(dc, row->printColumn * metrics.tmAveCharWidth, y, value, static_cast<int>(strlen(value)));
            y += lineHeight;
            if (y > bottom) {
                // The picture is on the first page only, so the text restarts at the top edge.
                SelectObject(dc, previousFont);
                y = 0;
                if (!PageEndAllowed(dc) || EndPage(dc) <= 0 || g_abortPrinting) {
                    failed = !g_abortPrinting;
                    break;
                }
                if (StartPage(dc) <= 0) {
                    failed = true;
                    break;
                }
                SelectObject(dc, font);
            }
        }
        if (!failed)
            PageEndAllowed(dc);
        if (!g_abortPrinting && !failed) {
            int ended = EndPage(dc);
            if (ended <= 0) {
                failed = true;
                // The bit is set when the user has not yet been told of the error, so a message is
                // shown just in that case.
                if (ended & SP_NOTREPORTED) {
                    char text[512];
                    RegLoadString(instance, IDS_PRINT_JOB_FAILED, text, sizeof text);
                    MessageBoxA(owner, text, nullptr, MB_OK | MB_ICONERROR);
                }
            }
        }
        if (!g_abortPrinting && !failed)
            EndDoc(dc);
        else
            AbortDoc(dc);
    }
    // The owner is enabled before the dialog goes, otherwise Windows would activate some other
    // window.
    if (owner)
        EnableWindow(owner, TRUE);
    DestroyWindow(g_abortDialog);
    g_abortDialog = nullptr;
    // A font must not be deleted while it is selected, hence the swap; after a failed page break
    // it is already out and the swap changes nothing.
    if (font) {
        SelectObject(dc, previousFont);
        DeleteObject(font);
    }
    DeleteDC(dc);
    return !failed && !g_abortPrinting;
}
