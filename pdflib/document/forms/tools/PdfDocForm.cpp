// pdfdoc-form: every field record of a PDF file as the form layer reads
// it, one JSON object a line, after scripted edits of the field tree.
//
// pdfdoc-form [--quiet] [--repeat N] FILE [OPERATION ...]
//   file P:I NAME          files annotation I (0-based) of page P (1-based) under NAME
//   rename P:I PARTIAL     sets the widget's partial name ("-": none)
//   explode NAME           flattens the field of that full name
//   flags NAME INDEX VALUE sets flag word INDEX (0 F, 1 Ff) of the field
//   insert OTHER           appends OTHER's pages (test kit's driver), then
//                          sends the pages-inserted notification
//   save OUT               writes the document through the test kit's writer
// Each line: {"fullname", "fieldtype", "fieldflags", "state", "value",
// "defaultvalue", "da", "quadding", "object", "widget"}; values as qpdf's
// JSON writes them ("u:" text strings, "b:" hex, "/" names). --quiet
// prints nothing; --repeat N times N walks of every widget's record (name,
// type, flags, V, DA) of fresh openings and prints the seconds on stderr.
// Exit status: 0, 1 usage, 2 a file could not be opened, 3 an operation failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSNotify.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/forms/PDForm.h"
#include "pdflib/tests/InsertKit.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: pdfdoc-form [--quiet] [--repeat N] FILE [OPERATION ...]\n");
    return 1;
}

void Report(const char* what, const char* detail, QSErrorCode code)
{
    ToolReport("pdfdoc-form", what, detail, code);
}

PDDoc* OpenDoc(const char* path)
{
    return ToolOpenPDDoc("pdfdoc-form", path);
}

void Escape(std::string* out, const std::string& text)
{
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            *out += hex;
        } else {
            *out += static_cast<char>(c);
        }
    }
}

// Appends one value as JSON and calls itself for array elements. Types without a case of their own
// print as null.
void Value(std::string* out, TavObj value, int depth = 0)
{
    switch (TavObjGetType(value)) {
    case TavInteger:
        *out += std::to_string(TavIntegerValue(value));
        break;
    case TavFixed: {
        char text[32];
        // Fixed numbers carry 16 fraction bits, so a raw 98304 prints as 1.50000.
        snprintf(text, sizeof text, "%.5f", TavFixedValue(value) / 65536.0);
        *out += text;
        break;
    }
    case TavBoolean:
        *out += TavBooleanValue(value) ? "true" : "false";
        break;
    case TavName:
        *out += "\"/";
        Escape(out, QSAtomGetString(TavNameValue(value)));
        *out += "\"";
        break;
    case TavString: {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(value, &length);
        const std::string text(reinterpret_cast<const char*>(bytes), length);
        // One byte outside 0x20 to 0x7E turns the whole string to hex: the bytes 41 E9 print as
        // "b:41e9", while 41 42 print as "u:AB".
        bool plain = true;
        for (unsigned char c : text)
            plain = plain && c >= 0x20 && c < 0x7F;
        if (plain) {
            *out += "\"u:";
            Escape(out, text);
        } else {
            *out += "\"b:";
            for (unsigned char c : text) {
                char hex[4];
                snprintf(hex, sizeof hex, "%02x", c);
                *out += hex;
            }
        }
        *out += "\"";
        break;
    }
    case TavArray:
        *out += "[";
        // Arrays nested at depth 8 print as [] whatever they hold, which ends the recursion even
        // for an array that contains itself.
        for (uint32_t i = 0; i < TavArrayLength(value) && depth < 8; ++i) {
            if (i)
                *out += ", ";
            Value(out, TavArrayGet(value, static_cast<int32_t>(i)), depth + 1);
        }
        *out += "]";
        break;
    // Dictionaries are not entered, so references from one to another cannot lead the output round
    // in circles.
    case TavDict:
    case TavStream:
        *out += "\"<dictionary>\"";
        break;
    default:
        *out += "null";
    }
}

// Every widget of every page acquired, so that the records are all there.
void AcquireWidgets(PDDoc* doc)
{
    for (int32_t p = 0; p < PDDocGetNumPages(doc); ++p) {
        PDPage* page = PDDocAcquirePage(doc, p);
        for (int32_t i = 0; i < PDPageGetNumAnnots(page); ++i)
            PDFieldFromWidget(PDPageGetAnnot(page, i));
        PDPageRelease(page);
    }
}

// Callback for PDFormEnumFields. It appends one line to the string behind clientData and prints
// nothing, so main can drop the text if the enumeration fails halfway. Type, flags and state come
// from the record, the other attributes through PDFieldGetAttr.
uint16_t PrintRecord(PDField* field, void* clientData)
{
    std::string* out = static_cast<std::string*>(clientData);
    *out += "{\"fullname\": \"";
    Escape(out, PDFieldNameText(field->name));
    *out += "\", \"fieldtype\": \"";
    // A field without a type keeps an empty "fieldtype" string.
    if (field->fieldType != kQSAtomNone)
        *out += std::string("/") + QSAtomGetString(field->fieldType);
    *out += "\", \"fieldflags\": " + std::to_string(field->fieldFlags);
    *out += ", \"state\": " + std::to_string(field->state);
    *out += ", \"value\": ";
    Value(out, PDFieldGetAttr(field, kPDFieldAttrV));
    *out += ", \"defaultvalue\": ";
    Value(out, PDFieldGetAttr(field, kPDFieldAttrDV));
    *out += ", \"da\": ";
    Value(out, PDFieldGetAttr(field, kPDFieldAttrDA));
    // Anything but an integer, a missing entry included, is printed as 0.
    const TavObj q = PDFieldGetAttr(field, kPDFieldAttrQ);
    *out += ", \"quadding\": " + std::to_string(TavObjGetType(q) == TavInteger ? TavIntegerValue(q) : 0);
    *out += ", \"object\": \"" + std::to_string(TavObjNumber(field->dict)) + " " +
            std::to_string(TavObjGeneration(field->dict)) + " R\"";
    *out += std::string(", \"widget\": ") + (PDFieldIsWidget(field) ? "true" : "false") + "}\n";
    return 1;
}

// Answers null after printing the message; callers then return 0, which main takes as a failed
// operation.
PDField* FieldNamed(PDDoc* doc, const char* name)
{
    PDField* field = PDFormFindField(doc, name);
    if (!field)
        fprintf(stderr, "pdfdoc-form: no field %s\n", name);
    return field;
}

// "2:0" is the first annotation of the second page. Text that is not two numbers, or a page
// outside the document, answers a null object, which is then handed to the field call like any
// other.
TavObj AnnotAt(PDDoc* doc, const char* where)
{
    long page = 0, index = -1;
    if (sscanf(where, "%ld:%ld", &page, &index) != 2 || page < 1 || page > PDDocGetNumPages(doc))
        return TavNewNull();
    PDPage* p = PDDocAcquirePage(doc, static_cast<int32_t>(page - 1));
    const TavObj annot = PDPageGetAnnot(p, static_cast<int32_t>(index));
    PDPageRelease(p);
    return annot;
}

// One operation from args[at]; answers the arguments taken, 0 on failure.
int Operation(PDDoc* doc, char** args, int count, std::vector<PDDoc*>* others)
{
    const std::string op = args[0];
    // count includes the operation's own name, so n arguments after it need count > n. An
    // operation short of arguments matches no branch and ends at the "bad operation" message.
    auto need = [&](int n) { return count > n; };
    if (op == "file" && need(2)) {
        const TavObj annot = AnnotAt(doc, args[1]);
        // The 3 covers the operation's name and its two arguments; main moves on by that much.
        return PDFieldIsValid(PDFieldCreateForWidget(annot, args[2])) ? 3 : 0;
    }
    if (op == "rename" && need(2)) {
        const TavObj annot = AnnotAt(doc, args[1]);
        const bool none = strcmp(args[2], "-") == 0;
        const TavObj name = none ? TavNewNull()
                                 : TavNewString(doc->tavDoc, 0, args[2], static_cast<int32_t>(strlen(args[2])));
        return PDFieldIsValid(PDFieldSetPartialName(annot, name)) ? 3 : 0;
    }
    if (op == "explode" && need(1)) {
        PDField* field = FieldNamed(doc, args[1]);
        if (!field)
            return 0;
        // No result is tested here: an error raised inside reaches the QSGuarded call in main.
        PDFieldExplode(field->dict);
        return 2;
    }
    if (op == "flags" && need(3)) {
        PDField* field = FieldNamed(doc, args[1]);
        if (!field)
            return 0;
        PDFieldSetFlags(field, static_cast<int32_t>(strtol(args[2], nullptr, 10)),
                        static_cast<uint32_t>(strtoul(args[3], nullptr, 10)));
        return 4;
    }
    if (op == "insert" && need(1)) {
        PDDoc* source = OpenDoc(args[1]);
        if (!source)
            return 0;
        // Noted before the insertion, so main closes the source even when a later step raises an
        // error.
        others->push_back(source);
        // Both page numbers are 0-based and taken before the insertion, which changes the count.
        // With 3 pages here and 2 in the source, after is 2 and last is 1.
        const int32_t after = PDDocGetNumPages(doc) - 1;
        const int32_t last = PDDocGetNumPages(source) - 1;
        PdfInsertPages(doc, source, 0, last);
        // Sent once the pages are in place, so that the form layer can deal with fields that
        // arrived with them.
        PDNotifyPagesInserted(doc, after, source, 0, last, 0);
        return 2;
    }
    if (op == "save" && need(1)) {
        const std::string bytes = PdfWriteClassic(doc);
        if (!ToolWriteFile(args[1], bytes)) {
            fprintf(stderr, "pdfdoc-form: cannot write %s\n", args[1]);
            return 0;
        }
        return 2;
    }
    fprintf(stderr, "pdfdoc-form: bad operation %s\n", args[0]);
    return 0;
}

// Walks every page's annotations, reads name, type, flags, V and DA of each widget record, and
// answers the seconds taken. Acquiring and releasing pages is inside the measured time, opening
// the document is not.
double TimedWalk(PDDoc* doc, size_t* records)
{
    const auto start = std::chrono::steady_clock::now();
    size_t seen = 0, bytes = 0;
    for (int32_t p = 0; p < PDDocGetNumPages(doc); ++p) {
        PDPage* page = PDDocAcquirePage(doc, p);
        for (int32_t i = 0; i < PDPageGetNumAnnots(page); ++i) {
            PDField* field = PDFieldFromWidget(PDPageGetAnnot(page, i));
            if (!field)
                continue;
            ++seen;
            // The sum feeds the count handed back, so the compiler cannot drop the reads that are
            // being timed.
            bytes += strlen(PDFieldNameText(field->name)) + field->fieldType + field->fieldFlags;
            uint32_t length = 0;
            const TavObj v = PDFieldGetAttr(field, kPDFieldAttrV);
            if (TavObjGetType(v) == TavString)
                bytes += TavStringValue(v, &length)[0];
            const TavObj da = PDFieldGetAttr(field, kPDFieldAttrDA);
            if (TavObjGetType(da) == TavString)
                bytes += TavStringValue(da, &length)[0];
        }
        PDPageRelease(page);
    }
    *records = seen + (bytes == 0 ? 1 : 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Options come first, then the library starts, then either the timed walks or the operations run.
// With --repeat any operations after FILE are not run. Once the library is up, each way out closes
// the open documents and terminates it.
int main(int argc, char** argv)
{
    bool quiet = false;
    long repeat = 0;
    int at = 1;
    // The options end at the first argument without a leading '-', so FILE itself cannot begin
    // with one.
    for (; at < argc && argv[at][0] == '-'; ++at) {
        if (strcmp(argv[at], "--quiet") == 0) {
            quiet = true;
        } else if (strcmp(argv[at], "--repeat") == 0 && at + 1 < argc) {
            repeat = strtol(argv[++at], nullptr, 10);
            // Zero means that no timing was asked for, so it is refused as a count; text that is
            // not a number reads as 0 and is refused too.
            if (repeat < 1 || repeat > 10000)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (at >= argc)
        return Usage();
    const char* path = argv[at++];
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0) {
        fprintf(stderr, "pdfdoc-form: the library did not start\n");
        return 2;
    }
    int status = 0;
    if (repeat) {
        double seconds = 0;
        size_t records = 0;
        // Each round opens the file anew, so no walk profits from records made by the one before.
        for (long round = 0; round < repeat && status == 0; ++round) {
            PDDoc* doc = OpenDoc(path);
            if (!doc) {
                status = 2;
                break;
            }
            // A raised error comes back as a code instead of leaving main, so the document below
            // is closed either way.
            if (const QSErrorCode code = QSGuarded([&] { seconds += TimedWalk(doc, &records); })) {
                Report("cannot walk", path, code);
                status = 3;
            }
            PDDocClose(doc);
        }
        // The time is the mean over all rounds, the record count that of the last one.
        if (status == 0)
            fprintf(stderr, "pdfdoc-form: %zu widget records, %.4f s a walk\n", records, seconds / static_cast<double>(repeat));
        QSLibraryTerminate();
        return status;
    }
    PDDoc* doc = OpenDoc(path);
    if (!doc) {
        QSLibraryTerminate();
        return 2;
    }
    std::vector<PDDoc*> others;
    // Each operation sees all remaining arguments and answers how many it used: for "file 1:0 a
    // save out.pdf" at moves by 3, then by 2.
    while (status == 0 && at < argc) {
        int taken = 0;
        const QSErrorCode code = QSGuarded([&] {
            // Repeated before every operation, because the one before may have brought in widgets
            // that have no record yet, and the next may look a field up by name.
            AcquireWidgets(doc);
            taken = Operation(doc, argv + at, argc - at, &others);
        });
        if (code)
            Report("operation failed:", argv[at], code);
        // The first failure ends the run: later operations are skipped and no records are printed.
        if (code || taken == 0) {
            status = 3;
            break;
        }
        at += taken;
    }
    if (status == 0) {
        std::string out;
        // The records are read even with --quiet, so a failure here still gives status 3; only the
        // printing is left out.
        const QSErrorCode code = QSGuarded([&] {
            AcquireWidgets(doc);
            PDFormEnumFields(doc, 0, 0, PrintRecord, &out);
        });
        if (code) {
            Report("cannot read the fields of", path, code);
            status = 3;
        } else if (!quiet) {
            fwrite(out.data(), 1, out.size(), stdout);
        }
    }
    // Sources of inserted pages stay open until all operations and the final reading are over.
    for (PDDoc* other : others)
        PDDocClose(other);
    PDDocClose(doc);
    QSLibraryTerminate();
    return status;
}
