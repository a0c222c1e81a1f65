/*
 * Turns stored registration values into the numbered scalars and array elements of a request
 * message, and checks or normalises text typed by the user. The table drives the work:
 * RegBuildRequestFrom walks it in order, RegFieldText turns each included row's stored value into
 * text, and the row's tag says where that text goes. Stored values, string resources and local
 * time come in through RegSource callbacks, so the logic makes no system calls for them. The
 * remaining functions are independent helpers that keep no state between calls.
 */
#include "enroll/RegFields.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Short names for the section column, undefined again after the table so that they do not leak
// into the code below.
#define P REG_SECTION_PRODUCT
#define U "USER"
#define M "MODEM"

// Order of sending and printing. Every included row prints at column 24.
const RegField kRegFields[] = {
    {-1, P, "FORMID", 0, 1, 24, 265, kRegText, 255, 0, nullptr, nullptr},
    {1018, U, "CUSTID", 0, 1, 24, 275, kRegText, 213, 0, nullptr, nullptr},
    {1017, P, "SERIAL", 25, 1, 24, 248, kRegText, 210, 0, nullptr, nullptr},
    {-1, P, "PNAME", 0, 1, 24, 268, kRegText, 240, 0, nullptr, nullptr},
    {-1, P, "PVERS", 0, 1, 24, 269, kRegText, 211, 0, nullptr, nullptr},
    {-1, P, "PLANG", 0, 1, 24, 270, kRegText, 242, 0, nullptr, nullptr},
    {-1, P, "OS", 0, 1, 24, 272, kRegText, 212, 0, nullptr, nullptr},
    {1019, U, "SALUT", 20, 1, 24, 243, kRegText, 220, 0, nullptr, nullptr},
    {1020, U, "FNAME", 16, 1, 24, 244, kRegText, 221, 0, nullptr, nullptr},
    {1021, U, "MINIT", 1, 1, 24, 245, kRegText, 222, 0, nullptr, nullptr},
    {1022, U, "LNAME", 18, 1, 24, 246, kRegText, 223, 0, nullptr, nullptr},
    {1023, U, "COMPAN", 40, 0, 0, 0, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {1017, P, "SERIAL", 25, 0, 0, 248, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {1002, U, "NAME", 40, 0, 0, 0, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {1003, U, "COMPAN", 40, 0, 0, 0, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {1003, U, "COMPAN", 40, 1, 24, 247, kRegText, 224, 0, nullptr, nullptr},
    {1004, U, "DEPT", 40, 1, 24, 263, kRegText, 248, 0, nullptr, nullptr},
    {1005, U, "ADDR1", 40, 1, 24, 249, kRegText, 225, 0, nullptr, nullptr},
    {1006, U, "ADDR2", 40, 1, 24, 250, kRegText, 226, 0, nullptr, nullptr},
    {1007, U, "CITY", 24, 1, 24, 251, kRegText, 227, 0, nullptr, nullptr},
    {1008, U, "STATE", 20, 1, 24, 252, kRegText, 228, 0, nullptr, nullptr},
    {1009, U, "POSTAL", 10, 1, 24, 253, kRegText, 229, 0, nullptr, nullptr},
    {1063, U, "COUNTRY", 18, 1, 24, 254, kRegText, 230, 0, nullptr, nullptr},
    {1010, U, "PHONE", 20, 1, 24, 255, kRegText, 231, 0, nullptr, nullptr},
    {1012, U, "FAX", 20, 1, 24, 256, kRegText, 233, 0, nullptr, nullptr},
    {1013, U, "EMAIL", 55, 1, 24, 257, kRegText, 232, 0, nullptr, nullptr},
    {1011, U, "NOMAIL", 0, 1, 24, 258, kRegChoice, 234, 0, "Y", "N"},
    {1064, U, "NOEMAIL", 0, 0, 0, 264, kRegStoredOnly, 245, 0, "Y", "N"},
    {1015, U, "REGTYPE", 0, 1, 24, 278, kRegChoice, 246, 0, "C", "I"},
    {1016, U, "INDIV", 0, 0, 0, 0, kRegChoice, 246, 0, "I", "C"},
    {1014, U, "METHOD", 0, 1, 24, 279, kRegListIndex, 244, 0, "800", nullptr},
    {1045, P, "PRIBUS", 0, 0, 0, 0, kRegStoredOnly, 238, 0, "848", nullptr},
    {1028, P, "JOB", 0, 1, 24, 280, kRegListIndex, 235, 0, "816", nullptr},
    {1030, P, "FOLI", 0, 1, 24, 282, kRegArrayBox, 236, 2001, "A", nullptr},
    {1031, P, "MOFX", 0, 1, 24, 283, kRegArrayBox, 236, 2001, "B", nullptr},
    {1032, P, "SOL", 0, 1, 24, 284, kRegArrayBox, 236, 2001, "C", nullptr},
    {1033, P, "BOOKW", 0, 1, 24, 285, kRegArrayBox, 236, 2001, "D", nullptr},
    {1034, P, "DELIN", 0, 1, 24, 286, kRegArrayBox, 236, 2001, "E", nullptr},
    {1035, P, "LEAFS", 0, 1, 24, 287, kRegArrayBox, 236, 2001, "F", nullptr},
    {1036, P, "WEBLM", 0, 1, 24, 288, kRegArrayBox, 236, 2001, "G", nullptr},
    {1037, P, "SLIDE", 0, 1, 24, 289, kRegArrayBox, 236, 2001, "H", nullptr},
    {1038, P, "LUMOR", 0, 1, 24, 290, kRegArrayBox, 236, 2001, "I", nullptr},
    {1039, P, "CUTRL", 0, 1, 24, 291, kRegArrayBox, 236, 2001, "J", nullptr},
    {1040, P, "TYPE", 0, 1, 24, 292, kRegArrayBox, 236, 2001, "K", nullptr},
    {1041, P, "OTHER", 0, 1, 24, 293, kRegArrayBox, 236, 2001, "Z", nullptr},
    {1075, P, "GDTRAIN", 0, 1, 24, 338, kRegChoice, 258, 0, "Y", "N"},
    {1042, P, "WANTMG", 0, 1, 24, 260, kRegChoice, 237, 0, "Y", "N"},
    {1044, P, "PRIBUS", 0, 1, 24, 262, kRegListIndex, 238, 0, "848", nullptr},
    {1043, P, "AUDIT", 30, 1, 24, 261, kRegText, 239, 0, nullptr, nullptr},
    {-1, P, "MGDATE", 0, 1, 24, 277, kRegTimeStamp, 254, 0, nullptr, nullptr},
    {1056, M, "PREFIX", 9, 0, 0, 0, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {1057, M, "TONE", 0, 0, 0, 0, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {1058, M, "PULSE", 0, 0, 0, 0, kRegStoredOnly, 0, 0, nullptr, nullptr},
    {-1, P, "VERSION", 0, 1, 24, 267, kRegText, 257, 0, nullptr, nullptr},
    {-1, P, "OSVERS", 0, 0, 0, 273, kRegStoredOnly, 252, 0, nullptr, nullptr},
    {-1, P, "DATE", 0, 0, 0, 274, kRegStoredOnly, 207, 0, nullptr, nullptr},
    {1002, U, "NAME", 40, 1, 24, 242, kRegText, 253, 0, nullptr, nullptr},
    {-1, U, "MARKET", 0, 1, 24, 259, kRegListIndex, 251, 0, "880", nullptr},
    {0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr},
};
// Leaves out the end row, so valid positions run from 0 to kRegFieldCount - 1.
const int kRegFieldCount = static_cast<int>(sizeof kRegFields / sizeof kRegFields[0]) - 1;
static_assert(sizeof kRegFields / sizeof kRegFields[0] == 59, "58 rows and the end row");

#undef P
#undef U
#undef M

// The first match wins, and some ids occur more than once: 1003 gives the stored-only COMPAN row,
// not the later one with tag 224. An id of -1 gives the FORMID row, the first of those without a
// control.
RegField RegFindField(int32_t controlId) {
    int i = 0;
    while (kRegFields[i].controlId != 0 && kRegFields[i].controlId != controlId)
        ++i;
    return kRegFields[i];
}

const RegField* RegFirstField(RegFieldWalk* walk) {
    // One before the first row, because RegNextField advances before it reads.
    walk->position = -1;
    return RegNextField(walk);
}

// The result points into the walk itself, so the next call overwrites it. Once past the last row
// the position stays at kRegFieldCount, and further calls keep returning null.
const RegField* RegNextField(RegFieldWalk* walk) {
    if (walk->position >= kRegFieldCount)
        return nullptr;
    ++walk->position;
    if (walk->position >= kRegFieldCount)
        return nullptr;
    walk->row = kRegFields[walk->position];
    return &walk->row;
}

namespace {

// The buffer at out must hold kRegValueSize bytes; longer text is cut and a null text becomes an
// empty one.
void CopyText(char* out, const char* text) {
    snprintf(out, kRegValueSize, "%s", text ? text : "");
}

// For example, stored "3B9ACA00" is 1000000000 seconds, which is 2001-09-09 in UTC; the local date
// may differ by a day.
bool StampText(const RegSource& source, const char* stored, char* out) {
    char* end = nullptr;
    unsigned long value = strtoul(stored, &end, 16);
    struct tm local;
    // An end pointer still at the start means that no hexadecimal digit was read. The callback is
    // then not asked, and local stays unused.
    if (end == stored || !source.localTime(source.context, static_cast<time_t>(value), &local))
        return false;
    return strftime(out, kRegValueSize, "%Y-%m-%d", &local) != 0;
}

}  // namespace

bool RegFieldText(const RegField& row, const RegSource& source, RegTextUse use, char* out) {
    out[0] = 0;
    char stored[kRegValueSize];
    source.readValue(source.context, row.section, row.valueName, stored);
    // Only the exact text "1" counts as on; an empty or missing value is off.
    bool on = strcmp(stored, "1") == 0;
    switch (row.kind) {
    case kRegText:
        CopyText(out, stored);
        return true;
    case kRegArrayBox:
        if (!on || !row.onText)
            return false;
        CopyText(out, row.onText);
        return true;
    case kRegChoice: {
        // An unset choice therefore takes its off-text: NOMAIL gives "Y" for "1" and "N" for
        // anything else.
        const char* text = on ? row.onText : row.offText;
        if (!text)
            return false;
        CopyText(out, text);
        return true;
    }
    case kRegListIndex: {
        // Sent unset as the list's first code; printed as nothing.
        if (stored[0] == 0 && use == kRegForPrinting)
            return false;
        // The on-text of this kind is the number of the list's first string, not text to send:
        // METHOD has "800", so a stored "2" loads string 802. Text without digits reads as 0, and
        // a negative index is raised to 0.
        long base = row.onText ? strtol(row.onText, nullptr, 10) : 0;
        long index = strtol(stored, nullptr, 10);
        if (index < 0)
            index = 0;
        // A string that does not exist still counts as text, so the row is sent with an empty
        // value.
        if (source.loadString(source.context, static_cast<unsigned>(base + index), out, kRegValueSize) == 0)
            out[0] = 0;
        return true;
    }
    case kRegTimeStamp:
        // A missing or unusable time is sent as an empty scalar but left out when printing.
        if (stored[0] == 0 || !StampText(source, stored, out)) {
            out[0] = 0;
            return use == kRegForSending;
        }
        return true;
    default:
        return false;
    }
}

// On failure the message keeps whatever was set before the failing call, so the caller must not
// send it after a result of 5.
int RegBuildRequestFrom(TLMessage* message, const RegSource& source, long now) {
    char text[kRegValueSize];
    snprintf(text, sizeof text, "%ld", now);
    if (TLSetScalar(message, 201, "IREGISTER") || TLSetScalar(message, 202, text) ||
        TLSetScalar(message, 203, "MODEMREG")) {
        return 5;
    }
    int nextIndex[1] = {0};   // array 236 is the table's only array
    RegFieldWalk walk;
    for (const RegField* row = RegFirstField(&walk); row; row = RegNextField(&walk)) {
        if (row->include != 1)
            continue;
        if (!RegFieldText(*row, source, kRegForSending, text))
            continue;
        // The index advances only for boxes that are checked, so the elements sent have no gaps:
        // with just FOLI and SOL checked, "A" is element 0 and "C" is element 1.
        int result = row->kind == kRegArrayBox
                         ? TLSetElement(message, row->tag, nextIndex[0]++, row->subTag, text)
                         : TLSetScalar(message, row->tag, text);
        if (result != kTLOk)
            return 5;
    }
    return 0;
}

// March 2024 has tm_year 124, so 124 % 5 = 4, and the first half of the year moves it back to 3;
// August 2024 stays at 4.
int RegAuditIndex(const struct tm& when) {
    int index = when.tm_year % 5;
    // The remainder is negative for years before 1900, where tm_year is below zero.
    if (index < 0)
        index += 5;
    // Adding 4 modulo 5 steps back by one without going negative: 0 becomes 4.
    if (when.tm_mon < 6)
        index = (index + 4) % 5;
    return index;
}

// The bit layout is that of GetVersion, with the minor version in the second byte: 0xC0000A04 has
// minor version 10 and gives "W98".
const char* RegOsName(uint32_t version) {
    if ((version & 0x80000000u) == 0)
        return "NT";
    return ((version >> 8) & 0xFF) == 10 ? "W98" : "W95";
}

namespace {

// A place that must hold a digit: the letter L reads as 1 and O as 0.
bool DigitPlace(char* c) {
    if (*c == 'L')
        *c = '1';
    else if (*c == 'O')
        *c = '0';
    return *c >= '0' && *c <= '9';
}

// Lower case needs no test here because the caller has already raised the letters.
bool LetterPlace(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// All work is done on a copy, so text and country stay untouched when the result is false. The
// country buffer needs 4 bytes.
bool RegCheckPostalCodeText(char* text, char* country) {
    char code[kRegValueSize];
    size_t length = 0;
    for (const char* p = text; *p && length + 1 < sizeof code; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t')
            continue;
        // An underscore is taken as the dash of a ZIP+4 code.
        if (c == '_')
            c = '-';
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        code[length++] = c;
    }
    code[length] = 0;
    if (length == 5 || length == 9 || length == 10) {
        for (int i = 0; i < 5; ++i)
            if (!DigitPlace(&code[i]))
                return false;
        // Nine digits gain the dash: "123456789" becomes "12345-6789", and the new length of 10
        // sends it through the check below.
        if (length == 9) {
            if (!DigitPlace(&code[5]))
                return false;
            memmove(code + 6, code + 5, 5);   // the four digits and the NUL
            code[5] = '-';
            length = 10;
        }
        if (length == 10) {
            if (code[5] != '-')
                return false;
            for (int i = 6; i < 10; ++i)
                if (!DigitPlace(&code[i]))
                    return false;
        }
        strcpy(country, "USA");
    } else if (length == 6) {
        // Letters and digits alternate, starting with a letter: "k1a ob1" is first packed to
        // "K1AOB1", and the O in a digit place then gives "K1A0B1".
        for (int i = 0; i < 6; ++i) {
            bool ok = (i % 2 == 0) ? LetterPlace(code[i]) : DigitPlace(&code[i]);
            if (!ok)
                return false;
        }
        strcpy(country, "CAN");
    } else {
        return false;
    }
    // The result can be one byte longer than what was typed, because of the added dash, so text
    // needs room for at least 11 bytes.
    strcpy(text, code);
    return true;
}

// Other characters are ignored: "(555) 123-4567" has ten digits and passes, while "555-1234" has
// seven and fails.
bool RegCheckPhone(const char* text) {
    if (text[0] == 0)
        return true;
    int digits = 0;
    for (const char* p = text; *p; ++p)
        if (*p >= '0' && *p <= '9')
            ++digits;
    return digits >= 8;
}

bool RegGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

namespace {

// Bytes of the character at p (a lead byte without its trail counts alone).
int CharBytes(const char* p, RegLeadByteTest isLead) {
    // Testing the second byte keeps a walk from stepping over the terminator when the text ends in
    // a lone lead byte.
    return isLead(static_cast<unsigned char>(p[0])) && p[1] ? 2 : 1;
}

}  // namespace

int RegCharCount(const char* text, RegLeadByteTest isLead) {
    int count = 0;
    for (const char* p = text; *p; p += CharBytes(p, isLead))
        ++count;
    return count;
}

// A text that is already short enough just has its terminator written again.
void RegCutChars(char* text, int maxChars, RegLeadByteTest isLead) {
    char* p = text;
    for (int count = 0; *p && count < maxChars; ++count)
        p += CharBytes(p, isLead);
    *p = 0;
}

// With "1 2 3", given "Ann", no middle initial and surname "Lee", the first space is copied, the
// second is dropped after the empty part, and the result is "Ann Lee".
void RegBuildFullName(const char* nameTemplate, const char* given, const char* middle, const char* surname,
                      RegLeadByteTest isLead, char* out) {
    size_t length = 0;
    // Starts as true so that separators ahead of the first part are dropped.
    bool lastPartEmpty = true;
    out[0] = 0;
    for (const char* t = nameTemplate; *t; ++t) {
        const char* part = nullptr;
        if (*t == '1')
            part = given;
        else if (*t == '2')
            part = middle;
        else if (*t == '3')
            part = surname;
        if (part) {
            lastPartEmpty = part[0] == 0;
            snprintf(out + length, kRegValueSize - length, "%s", part);
        } else if (!lastPartEmpty) {
            snprintf(out + length, kRegValueSize - length, "%c", *t);
        }
        // Measured again because snprintf returns the length it wanted, not the length it wrote;
        // this keeps the remaining size above zero.
        length = strlen(out);
    }
    RegCutChars(out, 39, isLead);
}
