// The two scanners side by side: TavLexToken over a memory stream and
// QSScanToken over a character reader of a small buffer read the same
// bytes, and must give the same tokens, skipped counts, string pieces and
// errors; only a name's "#00" raises a different code in each. First byte:
// bit 0 skips comments, bits 1-3 pick the reader's buffer size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;

struct Result {
    int32_t kind = 0;
    int32_t number = 0;
    int32_t skipped = 0;
    std::string text;
    std::vector<std::string> pieces;
};

void KeepPiece(TavToken* token, void* clientData)
{
    Check(token->length == kTavStringPieceSize && token->text[token->length] == 0);
    static_cast<Result*>(clientData)->pieces.emplace_back(token->text, token->length);
}

void Take(const TavToken& token, int32_t skipped, Result* result)
{
    Check(token.text[token.length] == 0);
    Check(token.kind == kTavTokenString || token.length <= kTavTokenMaxLength);
    Check(token.kind != kTavTokenString || token.length < kTavStringPieceSize);
    Check(skipped >= 0);
    result->kind = token.kind;
    result->number = token.number;
    result->skipped = skipped;
    result->text.assign(token.text, token.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint16_t comments = data[0] & 1;
    static const uint16_t kBufferSizes[8] = {1, 2, 3, 7, 16, 61, 512, 4096};
    const uint16_t bufferSize = kBufferSizes[(data[0] >> 1) & 7];
    const uint8_t* text = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    QSStm* stm = QSMemStmOpen(text, length);
    QSCharReader* reader = QSCharReaderNew(QSMemStmOpen(text, length), bufferSize);
    for (;;) {
        Result lexed, scanned;
        TavToken token;
        const int32_t before = QSStmTell(stm);
        const QSErrorCode lexCode = QSGuarded([&] {
            const int32_t skipped = TavLexToken(stm, comments, KeepPiece, &lexed, &token);
            Take(token, skipped, &lexed);
        });
        const QSErrorCode scanCode = QSGuarded([&] {
            const int32_t skipped = QSScanToken(reader, comments, KeepPiece, &scanned, &token);
            Take(token, skipped, &scanned);
        });
        if (lexCode || scanCode) {
            Check(lexCode == scanCode ||
                  (lexCode == kTavSynErrBadName && scanCode == kTavSynErrUnknownName));
            Check(QSErrorSystem(lexCode) == kQSSysTavSyntax);
            break;
        }
        Check(lexed.kind == scanned.kind && lexed.number == scanned.number && lexed.skipped == scanned.skipped);
        Check(lexed.text == scanned.text && lexed.pieces == scanned.pieces);
        if (lexed.kind == kTavTokenEnd)
            break;
        // The token lies after the skipped bytes and before the new position.
        Check(before + lexed.skipped < QSStmTell(stm));
        Check(QSStmTell(stm) <= static_cast<int32_t>(length));
    }
    QSStmClose(stm);
    QSCharReaderFree(nullptr, reader);
    return 0;
}
