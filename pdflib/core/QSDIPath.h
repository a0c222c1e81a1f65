// Device-independent paths: slash-separated text whose first component is
// the drive letter or, for network files, the server. Pure: the questions
// about drives, connections and files are asked through QSDriveQueries.
#pragma once

#include <cstdint>
#include <string>

struct QSDriveQueries {
    // A connected network drive's connection name ("\\server\share"); false
    // for any other letter.
    bool (*driveRemoteName)(char letter, std::string* name, void* data);
    // A drive letter whose connection name matches "server/share" (slashes),
    // or 0.
    char (*driveForShare)(const std::string& serverShare, void* data);
    // Whether \\server\share is connected now (nothing is connected here).
    bool (*shareConnected)(const std::string& server, const std::string& share, void* data);
    bool (*fileExists)(const std::string& path, void* data);
    void* data;
};

// The DI text of path, relative to relativeTo when both lie on one volume.
std::string QSDIPathFromPath(const std::string& path, const std::string* relativeTo, const QSDriveQueries& queries);
// The path of DI text; false when no file of that name exists.
bool QSPathFromDIPath(const std::string& text, const std::string* relativeTo, const QSDriveQueries& queries,
                      std::string* path);
// A connection name as the drive queries compare it: leading backslashes
// skipped, cut at "  \" or else at the first colon, slashes for backslashes.
std::string QSNormalizeRemoteName(const std::string& name);
