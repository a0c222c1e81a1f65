// A path split into its directory (through the last backslash), name and
// extension (a tail of at most 4 characters from a dot). Pure C++: it
// builds natively too.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kPathCharacters = 300;   // the longest path kept, without its NUL

class PathParser {
public:
    PathParser();
    // Copies at most kPathCharacters of path and parses it as a file path.
    explicit PathParser(const char* path);
    virtual ~PathParser();
    PathParser(const PathParser&) = delete;
    PathParser& operator=(const PathParser&) = delete;

    // Splits text; with wholeIsDirectory the whole text is the directory
    // and the no-name flag is set.
    void Parse(const char* text, bool wholeIsDirectory);
    // The name (at most 250 characters) and extension, or an empty text
    // when there is no name; cut to size - 1 characters.
    void FileName(char* buffer, size_t size) const;

    const char* Directory() const { return directory_; }
    const char* Name() const { return name_; }
    const char* Extension() const { return extension_; }
    bool NoName() const { return noName_ != 0; }
    const char* FullPath() const { return fullPath_; }

private:
    void Release();

    char* directory_;
    char* name_;
    char extension_[5];
    uint8_t noName_;
    char fullPath_[kPathCharacters + 1];   // always NUL-terminated
};
