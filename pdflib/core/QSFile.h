// File systems and open files. A file system is a size word and up to 31
// procedure slots; a slot is used only when the size word covers it, so
// records of older, shorter layouts stay usable.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStrTable.h"

typedef void* QSPath;        // a file system's path object
typedef void* QSFileHandle;  // a file system's handle
struct QSFile;

// Open modes.
enum : uint16_t {
    kQSFileRead = 1,
    kQSFileWrite = 2,   // an existing file, read and write
    kQSFileCreate = 4,  // a new or emptied file, read and write
};

struct QSFileSys {
    uint32_t size;  // bytes; slot n lies at byte 4 n
    QSErrorCode (*open)(QSPath path, uint16_t mode, QSFileHandle* handle);                       // 1
    QSErrorCode (*close)(QSFileHandle handle);                                                   // 2
    QSErrorCode (*flush)(QSFileHandle handle);                                                   // 3
    QSErrorCode (*setPos)(QSFileHandle handle, uint32_t position);                               // 4
    QSErrorCode (*getPos)(QSFileHandle handle, uint32_t* position);                              // 5
    QSErrorCode (*setEOF)(QSFileHandle handle, uint32_t size);                                   // 6
    QSErrorCode (*getEOF)(QSFileHandle handle, uint32_t* size);                                  // 7
    uint32_t (*read)(void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle,
                     QSErrorCode* error);                                                        // 8
    uint32_t (*write)(const void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle,
                      QSErrorCode* error);                                                       // 9
    QSErrorCode (*remove)(QSPath path);                                                          // 10
    QSErrorCode (*rename)(QSFileHandle* handle, QSPath oldPath, QSPath newPath);                 // 11
    uint16_t (*sameFile)(QSFileHandle handle, QSPath a, QSPath b);                               // 12
    QSErrorCode (*getFileName)(QSPath path, char* buffer, uint32_t size);                        // 13
    QSPath (*tempPathName)(QSPath sibling);                                                      // 14
    QSPath (*copyPath)(QSPath path);                                                             // 15
    char* (*diPathFromPath)(QSPath path, QSPath relativeTo);                                     // 16
    QSPath (*pathFromDIPath)(const char* text, QSPath relativeTo);                               // 17
    void (*disposePath)(QSPath path);                                                            // 18
    QSAtom (*name)();                                                                            // 19
    int32_t (*freeSpace)(QSPath path);                                                           // 20
    void* unused21;                                                                              // 21
    uint32_t (*status)(QSFileHandle handle);                                                     // 22
    void* unused23;                                                                              // 23
    void* unused24;                                                                              // 24
    void* unused25;                                                                              // 25
    void (*yield)(QSFileHandle handle);                                                          // 26
    QSErrorCode (*requestRanges)(QSFileHandle handle, QSFile* file, const void* ranges, uint32_t count);  // 27
    uint32_t (*stopQuery)(QSFileHandle handle);                                                  // 28
    QSPath (*pathFromTypedString)(QSAtom type, const char* text);                                // 29
    void* unused30;                                                                              // 30
    void (*cancelRequests)(QSFileHandle handle);                                                 // 31
};

// The size word that covers every slot: 32 words of 4 bytes.
constexpr uint32_t kQSFileSysFullSize = 128;

// Whether a record's size word covers slot n (counted at 4 bytes a slot).
inline bool QSFileSysHasSlot(const QSFileSys* fs, uint32_t slot)
{
    return fs->size > 4 * slot;
}

struct QSFile {
    QSPath path;
    const QSFileSys* fileSys;  // null marks a closed record
    QSFileHandle handle;
    void* rangeCache;
    void* requestTracker;
    uint32_t position;  // where the layer believes the handle is
    uint32_t state;     // bit 0 stopped by the user, bit 1 a wait timed out
    uint32_t waitingReads;
    uint16_t noWait;
    uint16_t mode;
    uint32_t requestTime, timeOut;
};

// Codes of the file layer.
constexpr QSErrorCode kQSFileErrGeneral = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrGeneral);
constexpr QSErrorCode kQSFileErrIO = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrIO);
constexpr QSErrorCode kQSFileErrRead = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrRead);
constexpr QSErrorCode kQSFileErrWrite = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrWrite);
constexpr QSErrorCode kQSFileErrFNF = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrFNF);
constexpr QSErrorCode kQSFileErrUserRequestedStop = QSErrorMake(kQSSeverityStop, kQSSysFile, fileErrUserRequestedStop);
constexpr QSErrorCode QSWinError(uint32_t number)
{
    return QSErrorMake(kQSSeverityError, kQSSysWin, number);
}

// The platform's file system: Win32's, or a POSIX one with the same slots.
const QSFileSys* QSGetDefaultFileSys();
int QSFileSysRegister(uint32_t ignored, const QSFileSys* fs);
const QSFileSys* QSFileSysFindByName(QSAtom name);
QSPath QSFileSysGetTempPathName(const QSFileSys* fs, QSPath sibling);
QSAtom QSFileSysGetName(const QSFileSys* fs);
QSErrorCode QSFileSysRemove(const QSFileSys* fs, QSPath path);
QSPath QSFileSysCopyPath(const QSFileSys* fs, QSPath path);
// The default file systems' paths: C strings in library memory. A copy is
// null when the path is null or memory runs out.
QSPath QSTextPathCopy(QSPath path);
void QSTextPathDispose(QSPath path);
void QSFileSysDisposePath(const QSFileSys* fs, QSPath path);
QSPath QSFileSysPathFromDIPath(const QSFileSys* fs, const char* text, QSPath relativeTo);
int32_t QSFileSysGetStorageFreeSpace(const QSFileSys* fs, QSPath path);
int QSFileSysIsFileOpen(const QSFileSys* fs, QSPath path);
uint32_t QSFileSysRegistryCount();

QSErrorCode QSFileSysOpenFile(const QSFileSys* fs, QSPath path, uint16_t mode, QSFile** file);
QSErrorCode QSFileClose(QSFile* file);
QSErrorCode QSFileCloseAndRemove(QSFile* file);
void QSFileSetPos(QSFile* file, uint32_t position);
uint32_t QSFileGetEOF(QSFile* file);
void QSFileSetEOF(QSFile* file, uint32_t size);
int32_t QSFileRead(QSFile* file, void* buffer, int32_t count);
int32_t QSFileWrite(QSFile* file, const void* buffer, int32_t count);
const QSFileSys* QSFileGetFileSys(const QSFile* file);
QSPath QSFileGetPath(const QSFile* file);
int QSFileIsOnFileSys(const QSFile* file, QSPath path, const QSFileSys* fs);
uint16_t QSFileSetFlags(QSFile* file, uint16_t noWait);
void QSFileTableReset();
void QSFileTableCloseAll();
uint32_t QSFileOpenCount();
