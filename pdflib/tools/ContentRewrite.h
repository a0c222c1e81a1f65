// pdfcontent-dump --rewrite: each page's content written again from its
// page-content objects (ContentRewrite.cpp describes the text).
#pragma once

#include <string>

// Pages FIRST to LAST (-1: the last) into DIR; 2 when the file cannot be
// opened or a file not written.
int ContentRewriteWalk(const char* path, long first, long last, const std::string& dir, std::string* out);
