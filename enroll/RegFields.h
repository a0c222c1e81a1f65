// The registration field table and the logic over it that needs no Win32:
// the text a stored value is sent or printed as, the request message, the
// audit question index, postal codes, phone numbers and the full name.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "enroll/tl/TLMessage.h"

// The product key's section, written in the table as -1; "USER" and "MODEM"
// are texts.
#define REG_SECTION_PRODUCT (reinterpret_cast<const char*>(-1))

enum RegFieldKind {
    kRegStoredOnly = 0,
    kRegText = 1,
    kRegArrayBox = 2,    // checked box: one element of an array (sub-tag, letter code)
    kRegChoice = 3,      // "1": on-text, else off-text
    kRegListIndex = 4,   // stored 0-based index into the string list numbered by the on-text
    kRegTimeStamp = 5,   // hexadecimal C run-time time, as "%Y-%m-%d" of its local time
};

struct RegField {
    int32_t controlId;     // -1 none; 0 ends the table
    const char* section;   // REG_SECTION_PRODUCT, "USER" or "MODEM"
    const char* valueName;
    int32_t length;        // nominal, informational
    int32_t include;       // 1: sent and printed
    int32_t printColumn;   // in average character widths
    int32_t labelId;       // string id; 0 never printed
    int32_t kind;          // RegFieldKind
    int32_t tag;
    int32_t subTag;
    const char* onText;
    const char* offText;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RegField) == 48, "RegField is twelve 32-bit words");
static_assert(offsetof(RegField, section) == 4 && offsetof(RegField, include) == 16 &&
                  offsetof(RegField, labelId) == 24 && offsetof(RegField, tag) == 32 &&
                  offsetof(RegField, onText) == 40 && offsetof(RegField, offText) == 44,
              "RegField layout");
#endif

extern const RegField kRegFields[];   // ends with a row whose control id is 0
extern const int kRegFieldCount;      // rows before the end row

// A copy of the first row with that control id, or the end row.
RegField RegFindField(int32_t controlId);
struct RegFieldWalk {
    int position;
    RegField row;
};
// A copy of each row from the start; null after the last.
const RegField* RegFirstField(RegFieldWalk* walk);
const RegField* RegNextField(RegFieldWalk* walk);

enum { kRegValueSize = 256 };

// Where stored values and texts of the string table come from.
struct RegSource {
    // The stored value (empty when none) into out (kRegValueSize bytes).
    void (*readValue)(void* context, const char* section, const char* name, char* out);
    // String id into out; the length, 0 when it does not exist.
    int (*loadString)(void* context, unsigned id, char* out, int size);
    // Local time of a C run-time time value (false when it has none).
    bool (*localTime)(void* context, time_t when, struct tm* out);
    void* context;
};

enum RegTextUse { kRegForSending, kRegForPrinting };

// The text a row is sent or printed as; false when nothing is sent or
// printed for it (a printed kind 4 or 5 without a stored value, kind 0, an
// unchecked kind 2). Kind 2 gives its letter code when checked.
bool RegFieldText(const RegField& row, const RegSource& source, RegTextUse use, char* out);

// Scalars 201, 202 ("%ld" of now), 203, then every included row in table
// order -> 0, or 5 at the first failure of the message library.
int RegBuildRequestFrom(TLMessage* message, const RegSource& source, long now);

// Question index of a broken-down time: tm_year mod 5, the previous one
// from January to June.
int RegAuditIndex(const struct tm& when);

// "NT" when the top bit of the version is clear, else "W98" for minor
// version 10, else "W95".
const char* RegOsName(uint32_t version);

// Normalises a US or Canadian postal code in place (at most kRegValueSize
// bytes); country gets "USA" or "CAN". False when it is not valid.
bool RegCheckPostalCodeText(char* text, char* country);
// Empty, or at least 8 digits.
bool RegCheckPhone(const char* text);

// Multibyte texts of the ANSI code page: lead bytes tell a character's width.
typedef bool (*RegLeadByteTest)(unsigned char byte);
bool RegGbkLeadByte(unsigned char byte);
// Characters in text.
int RegCharCount(const char* text, RegLeadByteTest isLead);
// Cuts text after maxChars characters, never inside one.
void RegCutChars(char* text, int maxChars, RegLeadByteTest isLead);

// The full name from the template ("1 2 3": 1 given name, 2 middle initial,
// 3 surname; other characters copied only when the part before them was not
// empty), cut to 39 characters; out holds kRegValueSize bytes.
void RegBuildFullName(const char* nameTemplate, const char* given, const char* middle, const char* surname,
                      RegLeadByteTest isLead, char* out);
