// Repair. The scan keeps the last two tokens, so a label is seen wherever
// it stands: after a stream body, after "startxref N", on one line with
// anything. A token that does not lex is passed over to the next line; a
// stream body ends at the first "endstream" followed by white space, a
// delimiter or the end of the file.
#include "pdflib/core/objects/TavRepair.h"

#include <cstdio>
#include <cstring>

#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStore.h"

namespace {

struct Token {
    int32_t kind;  // kTavTokenEnd when the slot is empty
    int32_t number;
    int32_t start;  // its first byte
};

bool IsKeyword(const TavToken& token, const char* word)
{
    return token.kind == kTavTokenName && strcmp(token.text, word) == 0;
}

class Scanner {
public:
    Scanner(TavDoc* doc, uint16_t mode) : doc_(doc), stm_(doc->stm), mode_(mode) {}
    ~Scanner()
    {
        if (saved_.a || saved_.b)
            QSGuarded([&] { TavObjDestroyTree(saved_, -1); });
    }

    void Run()
    {
        QSStmSeek(stm_, 0, SEEK_SET);
        length_ = QSStmGetLength(stm_);
        for (;;) {
            const int32_t start = QSStmTell(stm_);
            if (start >= length_ || !Next(start))
                break;
            Dispatch();
        }
        if (!foundTrailer_)
            QSRaise(kTavErrRebuildFailed);
        if (mode_ == kTavRebuildFirstTrailer) {
            const TavObj saved = saved_;
            saved_ = TavNewNull();
            ApplyTrailer(saved);
        }
        TavDocRebuildFreeList(doc_);
    }

private:
    // Reads the next token into token_; false at the end of the input. A
    // token that does not lex makes the scan go on at the next line.
    bool Next(int32_t start)
    {
        for (;;) {
            if (Lex(start))
                return token_.kind != kTavTokenEnd;
            Forget();
            if (!SkipBadLine(start))
                return false;
            start = QSStmTell(stm_);
        }
    }

    // One token; false when it does not lex. tokenStart_ is its first byte.
    bool Lex(int32_t start)
    {
        try {
            tokenStart_ = start + TavLexToken(stm_, 1, nullptr, nullptr, &token_);
        } catch (const QSException& e) {
            if (QSErrorSystem(e.code) != kQSSysTavSyntax && QSErrorSystem(e.code) != kQSSysTav)
                throw;
            return false;
        }
        return true;
    }

    // Goes back to the token that did not lex and past the rest of its
    // line; false at the end of the input.
    bool SkipBadLine(int32_t start)
    {
        QSStmSeek(stm_, start, SEEK_SET);
        int c;
        do
            c = QSStmGetc(stm_);
        while (c != -1 && (TavCharClass(c) & (kTavClassSpace | kTavClassLineEnd)));
        if (c == -1)
            return false;
        TavSkipLine(stm_);
        return true;
    }

    void Forget()
    {
        history_[0].kind = history_[1].kind = kTavTokenEnd;
    }

    void Remember()
    {
        history_[0] = history_[1];
        history_[1] = {token_.kind, token_.number, tokenStart_};
    }

    void Dispatch()
    {
        if (token_.kind == kTavTokenName) {
            if (IsKeyword(token_, "obj")) {
                NoteLabel();
                Forget();
                return;
            }
            if (IsKeyword(token_, "stream")) {
                Forget();
                SkipStreamBody();
                return;
            }
            if (IsKeyword(token_, "xref")) {
                Forget();
                ReadTable();
                return;
            }
            if (IsKeyword(token_, "trailer")) {
                Forget();
                ReadTrailer();
                return;
            }
        }
        Remember();
    }

    void NoteLabel()
    {
        const Token& number = history_[0];
        const Token& generation = history_[1];
        if (number.kind != kTavTokenInteger || generation.kind != kTavTokenInteger)
            return;
        // Numbers have 23 bits; larger labels are damage, not objects.
        if (number.number < 0 || number.number >= kTavMaxObjCount || generation.number < 0 ||
            generation.number > 0xFFFF)
            return;
        TavDocRebuildNoteObject(doc_, static_cast<uint32_t>(number.number), static_cast<uint16_t>(generation.number),
                                number.start);
    }

    // Skips the data of a stream up to its "endstream".
    void SkipStreamBody()
    {
        if (TavSkipToEndstream(stm_) < 0)
            QSRaise(kTavErrRebuildFailed);
    }

    // Reads a token inside a table or trailer; false at the end of input or
    // when it does not lex (the scan then goes on at the next line).
    bool NextInside()
    {
        const int32_t start = QSStmTell(stm_);
        if (Lex(start))
            return token_.kind != kTavTokenEnd;
        SkipBadLine(start);
        return false;
    }

    // The next token inside into *value when it is an integer; false at
    // the end, or for another token, which then goes to Dispatch.
    bool NextInteger(int32_t* value)
    {
        if (!NextInside())
            return false;
        if (token_.kind != kTavTokenInteger) {
            Dispatch();
            return false;
        }
        *value = token_.number;
        return true;
    }

    void ReadTable()
    {
        for (;;) {
            int32_t first = 0;
            int32_t count = 0;
            if (!NextInteger(&first) || !NextInteger(&count))
                return;
            for (int32_t k = 0; k < count; ++k) {
                int32_t offset = 0;
                int32_t generation = 0;
                if (!NextInteger(&offset) || !NextInteger(&generation))
                    return;
                if (!NextInside())
                    return;
                const bool isFree = !IsKeyword(token_, "n");
                if (token_.kind != kTavTokenName) {
                    // The entry's keyword is missing: what stands there is
                    // the scan's again.
                    Dispatch();
                    return;
                }
                const int64_t number = static_cast<int64_t>(first) + k;
                if (first >= 0 && number < kTavMaxObjCount && generation >= 0 && generation <= 0xFFFF)
                    TavDocRebuildNoteXrefEntry(doc_, static_cast<uint32_t>(number), static_cast<uint16_t>(generation),
                                               offset, isFree ? 1 : 0);
            }
        }
    }

    void ReadTrailer()
    {
        const int32_t at = QSStmTell(stm_);
        if (!NextInside())
            return;
        if (!IsKeyword(token_, "<<")) {
            Dispatch();
            return;
        }
        TavObj trailer = TavNewNull();
        try {
            trailer = TavParseObjectFromStm(doc_, stm_);
        } catch (const QSException& e) {
            if (QSErrorSystem(e.code) != kQSSysTavSyntax && QSErrorSystem(e.code) != kQSSysTav)
                throw;
            // A trailer that does not parse counts as none; the scan goes
            // on after its "<<".
            QSStmSeek(stm_, at, SEEK_SET);
            NextInside();
            return;
        }
        foundTrailer_ = true;
        if (mode_ == kTavRebuildFirstTrailer && !(saved_.a || saved_.b) && !savedOnce_) {
            saved_ = trailer;
            savedOnce_ = true;
            return;
        }
        ApplyTrailer(trailer);
    }

    // Takes Root, Info and Encrypt from a trailer and destroys it with its
    // direct contents, never the objects it refers to. A direct value is
    // taken out of the trailer first, so it outlives it.
    void ApplyTrailer(TavObj trailer)
    {
        doc_->root = Take(trailer, "Root");
        doc_->info = Take(trailer, "Info");
        doc_->encrypt = Take(trailer, "Encrypt");
        TavObjDestroyTree(trailer, -1);
    }

    TavObj Take(TavObj trailer, const char* key)
    {
        return TavDictTakeValue(trailer, QSAtomFromString(key));
    }

    TavDoc* doc_;
    QSStm* stm_;
    uint16_t mode_;
    int32_t length_ = 0;
    TavToken token_ = {};
    int32_t tokenStart_ = 0;
    Token history_[2] = {{kTavTokenEnd, 0, 0}, {kTavTokenEnd, 0, 0}};
    bool foundTrailer_ = false;
    bool savedOnce_ = false;
    TavObj saved_ = {0, 0};
};

}  // namespace

void TavDocRebuild(TavDoc* doc, uint16_t mode)
{
    // All positions of the scan are absolute; no entry is read lazily.
    doc->headerOffset = 0;
    doc->xrefBase = -1;
    doc->root = doc->info = doc->encrypt = TavNewNull();
    Scanner scanner(doc, mode);
    scanner.Run();
}

void TavDocRebuildNoteObject(TavDoc* doc, uint32_t number, uint16_t generation, int32_t offset)
{
    TavStoreEnsureCount(doc, number, 1);
    TavEntry* entry = TavStoreGetEntry(doc, number, 1);
    entry->type = 0;
    entry->flags = 0;
    entry->nextFree = 0;
    entry->generation = generation;
    entry->position = offset;
    entry->pending = kTavPosNone;
    // The file's own table no longer rebuilds this block: the store must
    // keep (or write) it when it swaps under its budget.
    TavStoreMarkBlockModified(doc, number);
}

void TavDocRebuildNoteXrefEntry(TavDoc* doc, uint32_t number, uint16_t generation, int32_t offsetField,
                                uint16_t isFree)
{
    TavStoreEnsureCount(doc, number, 1);
    TavEntry* entry = TavStoreGetEntry(doc, number, 1);
    TavStoreMarkBlockModified(doc, number);
    if (!isFree && entry->position != kTavPosFree && entry->position != kTavPosUnread) {
        entry->generation = generation;
        return;
    }
    entry->type = 0;
    entry->flags = 0;
    entry->position = kTavPosFree;
    entry->pending = kTavPosNone;
    if (!isFree) {
        // In use, but no label was found: free, never the same generation.
        entry->generation = static_cast<uint16_t>(generation + 1);
        entry->nextFree = 0;
    } else {
        entry->generation = generation;
        entry->nextFree = static_cast<uint32_t>(offsetField);
    }
}

void TavDocRebuildFreeList(TavDoc* doc)
{
    TavEntry* head = TavStoreGetEntry(doc, 0, 1);
    head->flags = kTavEntryNew;
    head->generation = kTavGenerationNeverReused;
    head->nextFree = 0;
    head->position = kTavPosFree;
    head->pending = kTavPosNone;
    TavEntryLock(head, doc, 1, 0);
    try {
        const uint32_t perBlock = TavEntriesPerBlock(doc);
        for (uint32_t number = doc->objCount; number-- > 1;) {
            // A block the scan never touched holds only undefined numbers;
            // the store reads those as free for good when they are asked
            // for (no table is read lazily), so the block is never made.
            // A lone label numbered near 2^23 so costs no 8 million entries.
            const TavBlockRecord* record = TavStoreBlockRecord(doc, number, 1);
            if (record && record->tempPosition == kTavBlockRebuildable && !record->block) {
                number -= number % perBlock;
                continue;
            }
            TavEntry* entry = TavStoreGetEntry(doc, number, 1);
            if (entry->position == kTavPosUnread) {
                entry->flags = kTavEntryNew;
                entry->generation = kTavGenerationNeverReused;
                entry->nextFree = 0;
                entry->position = kTavPosFree;
            } else if (entry->position == kTavPosFree) {
                entry->flags |= kTavEntryNew;
                head = TavStoreGetEntry(doc, 0, 1);
                entry->nextFree = head->nextFree;
                head->nextFree = number;
            } else {
                continue;
            }
            TavStoreMarkBlockModified(doc, number);
        }
    } catch (const QSException&) {
        TavEntryUnlock(TavStoreGetEntry(doc, 0, 1), doc, 1, 0);
        throw;
    }
    TavEntryUnlock(TavStoreGetEntry(doc, 0, 1), doc, 1, 0);
}
