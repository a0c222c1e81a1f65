/*
 * Cuts a bounded copy of a path into directory, name and extension. Each parse drops the former
 * parts, fills the member buffer and scans it backwards, so no part points into the caller's
 * memory. Directory and name are heap copies or one shared empty text, which the release step
 * tells apart by address.
 */
#include "PathParser.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The text an unset part shows; never freed.
char gEmptyText[1] = {0};

// A failed allocation yields the shared empty text, so a part is never null and Release does not
// free it.
char* CopyOf(const char* text, size_t length)
{
    char* copy = (char*)malloc(length + 1);
    if (!copy)
        return gEmptyText;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// The destination needs room for characters + 1 bytes, as the NUL follows the counted text.
void CopyBounded(char* to, const char* from, size_t characters)
{
    size_t n = 0;
    while (n < characters && from[n])
        ++n;
    memcpy(to, from, n);
    to[n] = 0;
}

}  // namespace

PathParser::PathParser() : directory_(gEmptyText), name_(gEmptyText), extension_{}, noName_(0), fullPath_{} {}

PathParser::PathParser(const char* path) : PathParser()
{
    if (!path)
        return;
    CopyBounded(fullPath_, path, kPathCharacters);
    Parse(fullPath_, false);
}

PathParser::~PathParser() { Release(); }

void PathParser::Release()
{
    if (directory_ != gEmptyText)
        free(directory_);
    if (name_ != gEmptyText)
        free(name_);
    directory_ = name_ = gEmptyText;
    extension_[0] = 0;
    noName_ = 0;
}

void PathParser::Parse(const char* text, bool wholeIsDirectory)
{
    Release();
    if (!text)
        text = "";
    // The constructor passes fullPath_ itself, already filled; memcpy must not copy a buffer onto
    // itself.
    if (text != fullPath_)
        CopyBounded(fullPath_, text, kPathCharacters);
    const size_t length = strlen(fullPath_);
    if (length == 0) {
        noName_ = 1;
        return;
    }
    if (wholeIsDirectory) {
        directory_ = CopyOf(fullPath_, length);
        noName_ = 1;
        return;
    }
    size_t nameStart = 0;
    for (size_t i = length; i-- > 0;)
        if (fullPath_[i] == '\\') {
            nameStart = i + 1;
            break;
        }
    if (nameStart)
        directory_ = CopyOf(fullPath_, nameStart);
    size_t nameLength = length - nameStart;
    const char* name = fullPath_ + nameStart;
    for (size_t i = nameLength; i-- > 0;)
        if (name[i] == '.') {
            // The tail includes its dot: name.jpeg has 9 - 4 = 5 and stays whole, a.pdf has 5 - 1
            // = 4 and splits.
            if (nameLength - i <= 4) {
                CopyBounded(extension_, name + i, 4);
                nameLength = i;
            }
            break;
        }
    if (nameLength)
        name_ = CopyOf(name, nameLength);
    noName_ = nameLength == 0;
}

void PathParser::FileName(char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return;
    buffer[0] = 0;
    if (name_[0] == 0 || noName_)
        return;
    char whole[250 + 5];
    CopyBounded(whole, name_, 250);
    strcat(whole, extension_);
    CopyBounded(buffer, whole, size - 1);
}
