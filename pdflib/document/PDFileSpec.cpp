// FileSpec objects: a string or dictionary naming a file, turned into
// a file system and a path relative to the document's own file; the
// registry of handlers (empty unless a client adds one) that may take the
// conversion over; the object store's procedure for a stream's F file.
#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/PDDoc.h"

namespace {

// Null before PDFileSpecHandlersInit and after PDFileSpecHandlersTerm; lookups treat that as
// having no handlers. Otherwise it is the ring's head, which carries no handler itself.
QSRing* gRegistry = nullptr;

QSAtom FSKey() { return QSAtomFromString("FS"); }

// Raises for anything but a string or dictionary, through PDFileSpecGetPDDoc; null when the object
// has no document or the document has no file.
const QSFileSys* DocumentFileSys(TavObj fileSpec)
{
    PDDoc* doc = PDFileSpecGetPDDoc(fileSpec);
    return doc && doc->file ? QSFileGetFileSys(doc->file) : nullptr;
}

// The file system's name, the default's when null.
QSAtom NameOf(const QSFileSys* fileSys)
{
    return QSFileSysGetName(fileSys ? fileSys : QSGetDefaultFileSys());
}

struct FindRequest {
    const QSFileSys* fileSys;
    QSAtom name;
};

// The enumeration goes on while this returns 1 and stops at the handler for which it returns 0.
// The cast from node to handler relies on ring being the first field of PDFileSpecHandler.
uint16_t NotMatching(QSRing* node, void* clientData)
{
    const FindRequest* request = static_cast<const FindRequest*>(clientData);
    const PDFileSpecHandler* handler = reinterpret_cast<const PDFileSpecHandler*>(node);
    return handler->fileSys == request->fileSys && handler->name == request->name ? 0 : 1;
}

}  // namespace

// A repeated call keeps the existing ring with its handlers.
void PDFileSpecHandlersInit()
{
    if (gRegistry)
        return;
    gRegistry = static_cast<QSRing*>(QSMemAllocOrRaise(sizeof(QSRing)));
    QSRingInit(gRegistry);
}

void PDFileSpecHandlersTerm()
{
    QSRingFree(gRegistry);
    gRegistry = nullptr;
}

QSRing* PDFileSpecHandlerRegistry()
{
    return gRegistry;
}

// Both the file system and the name must match. A null file system is replaced by the default
// before comparing, so a handler has to be registered under the actual pointer to be found.
PDFileSpecHandler* PDFileSpecFindHandler(const QSFileSys* fileSys, QSAtom name)
{
    if (!gRegistry)
        return nullptr;
    if (!fileSys)
        fileSys = QSGetDefaultFileSys();
    FindRequest request{fileSys, name};
    QSRing* found = QSRingEnum(gRegistry, NotMatching, &request);
    // Getting the head back means that the whole ring was passed without a match.
    return found == gRegistry ? nullptr : reinterpret_cast<PDFileSpecHandler*>(found);
}

PDFileSpecHandler* PDFileSpecFindHandlerForFileSys(const QSFileSys* fileSys)
{
    return PDFileSpecFindHandler(fileSys, NameOf(fileSys));
}

// Looks at the type only; a dictionary passes whatever keys it holds.
uint16_t PDFileSpecIsValid(TavObj fileSpec)
{
    const TavType type = TavObjGetType(fileSpec);
    return type == TavString || type == TavDict ? 1 : 0;
}

TavObj PDFileSpecCheck(TavObj fileSpec)
{
    if (!PDFileSpecIsValid(fileSpec))
        QSRaise(kPDErrBadFileSpec);
    return fileSpec;
}

// The owning PDDoc is kept as the client data of the object's TavDoc.
PDDoc* PDFileSpecGetPDDoc(TavObj fileSpec)
{
    PDFileSpecCheck(fileSpec);
    TavDoc* doc = TavObjGetDoc(fileSpec);
    return doc ? static_cast<PDDoc*>(TavDocGetClientData(doc)) : nullptr;
}

// A name under FS wins; without one, the answer is the name of the document's own file system, or
// of the default when there is none.
QSAtom PDFileSpecGetFSName(TavObj fileSpec)
{
    if (TavObjGetType(fileSpec) == TavDict) {
        const TavObj fs = TavDictGet(fileSpec, FSKey());
        if (TavObjGetType(fs) == TavName)
            return TavNameValue(fs);
    }
    return NameOf(DocumentFileSys(fileSpec));
}

// A string belongs to the document's file system. A dictionary needs both an FS name and a handler
// registered for it, otherwise the result is null.
const QSFileSys* PDFileSpecGetFileSys(TavObj fileSpec)
{
    if (TavObjGetType(fileSpec) == TavString)
        return DocumentFileSys(fileSpec);
    const TavObj fs = TavDictGet(fileSpec, FSKey());
    if (TavObjGetType(fs) != TavName)
        return nullptr;
    const PDFileSpecHandler* handler = PDFileSpecFindHandler(DocumentFileSys(fileSpec), TavNameValue(fs));
    return handler ? handler->fileSys : nullptr;
}

// Returns the full length of the path text without the terminator, even when the buffer is null or
// too short. With 10 bytes of text and length 5, 4 bytes and a zero are written and 10 is
// returned.
int32_t PDFileSpecGetDIPath(TavObj fileSpec, char* buffer, int32_t length)
{
    TavObj text = TavNewNull();
    const TavType type = TavObjGetType(fileSpec);
    if (type == TavString) {
        text = fileSpec;
    } else if (type == TavDict) {
        QSAtom key = kQSAtomF;
        // With an FS name the path is read from F. Without one, an entry keyed by the file
        // system's own name is preferred to F.
        if (TavObjGetType(TavDictGet(fileSpec, FSKey())) != TavName) {
            const QSAtom named = PDFileSpecGetFSName(fileSpec);
            const QSFileSys* fileSys = PDFileSpecGetFileSys(fileSpec);
            if (named != kQSAtomNone && TavDictKnown(fileSpec, named))
                key = named;
            else if (fileSys && TavDictKnown(fileSpec, NameOf(fileSys)))
                key = NameOf(fileSys);
        }
        text = TavDictGet(fileSpec, key);
    }
    uint32_t size = 0;
    const uint8_t* bytes = nullptr;
    if (TavObjGetType(text) == TavString)
        bytes = TavStringValue(text, &size);
    // Length must be at least 1 here, as length - 1 is converted to unsigned below and would wrap
    // for 0.
    if (buffer && length >= 1) {
        const uint32_t copied = size < static_cast<uint32_t>(length - 1) ? size : static_cast<uint32_t>(length - 1);
        // Bytes is still null when no string was found, so an empty copy is skipped.
        if (copied)
            memcpy(buffer, bytes, copied);
        buffer[copied] = 0;
    }
    return static_cast<int32_t>(size);
}

QSPath PDFileSpecAcquirePath(TavObj fileSpec, QSPath relativeTo)
{
    const QSFileSys* documentFileSys = DocumentFileSys(fileSpec);
    PDFileSpecHandler* handler = PDFileSpecFindHandler(documentFileSys, PDFileSpecGetFSName(fileSpec));
    // The second try looks for a handler registered under the file system's own name rather than
    // the name in the FileSpec.
    if (!handler)
        handler = PDFileSpecFindHandlerForFileSys(PDFileSpecGetFileSys(fileSpec));
    // The size is tested before acquirePath is read, since a shorter table may end ahead of that
    // field; on the 32-bit targets it starts at byte 8.
    if (handler && handler->procs && handler->procs->size > 8 && handler->procs->acquirePath) {
        // A null path from the handler is no error: the conversion below then takes over.
        if (QSPath path = handler->procs->acquirePath(handler->clientData, fileSpec, relativeTo))
            return path;
    }
    // This first call only measures; the second, with a buffer one byte larger for the terminator,
    // fills it.
    const int32_t length = PDFileSpecGetDIPath(fileSpec, nullptr, 0x7FFFFFFF);
    char* text = static_cast<char*>(QSMemAllocOrRaise(static_cast<uint32_t>(length) + 1));
    QSPath path = nullptr;
    // The guard holds back a raised error so that text is freed before it is raised again.
    const QSErrorCode code = QSGuarded([&] {
        PDFileSpecGetDIPath(fileSpec, text, length + 1);
        path = QSFileSysPathFromDIPath(documentFileSys, text, relativeTo);
    });
    QSMemFree(text);
    if (code)
        QSRaise(code);
    return path;
}

void PDFileSpecOpenProc(TavDoc*, TavObj fileSpec, const QSFileSys** fileSys, QSPath* path)
{
    PDFileSpecCheck(fileSpec);
    *fileSys = nullptr;
    *path = nullptr;
    PDDoc* doc = PDFileSpecGetPDDoc(fileSpec);
    const QSFileSys* documentFileSys = doc && doc->file ? QSFileGetFileSys(doc->file) : nullptr;
    QSPath documentPath = doc && doc->file ? QSFileGetPath(doc->file) : nullptr;
    QSErrorCode code = 0;
    // The document's path serves as the base only when the FileSpec resolves to the same file
    // system, since a relative path has no meaning across two of them.
    code = QSGuarded([&] {
        *fileSys = PDFileSpecGetFileSys(fileSpec);
        *path = PDFileSpecAcquirePath(fileSpec, *fileSys == documentFileSys ? documentPath : nullptr);
    });
    // The document's path was acquired here, so it is disposed of on success and failure alike,
    // before any error is passed on.
    QSFileSysDisposePath(documentFileSys, documentPath);
    if (code)
        QSRaise(code);
}
