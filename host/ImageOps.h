// The host's own image operations, run through its routine tables (so an
// extension's replacements run them) on the host's thread, whole images at
// a time. Each has a preparation (edges, plane order, kernel) and a run of
// the table routines alone, so the routines can be timed by themselves.
#pragma once

#include <string>
#include <vector>

#include "host/HostImage.h"
#include "hostapi/Bottlenecks.h"

// Every plane blurred with a size x size box (odd size), edges repeated;
// each output byte the rounded mean of its box.
class TableBlur {
public:
    bool Prepare(const HostImage& in, int32 size, std::string& error);
    void Run();   // into out
    HostImage out;

private:
    std::vector<uint8> padded_, kernel_;
    char* master_ = nullptr;
    int32 stride_ = 0, rowBytes_ = 0, radius_ = 0, planes_ = 0;
};

// The weighted histogram of the first three colour planes (a grey image's
// one plane three times) with one weight for every pixel: the six arrays of
// 256 of the host's histogram, added to what counts holds.
class TableHistogram {
public:
    bool Prepare(const HostImage& in, uint8 weight, std::string& error);
    void Run(uint32* counts);

private:
    std::vector<uint8> planar_, weights_;
    const uint8* planes_[3] = {};
    int32 width_ = 0, height_ = 0;
};

bool BoxBlurThroughTables(const HostImage& in, int32 size, HostImage& out, std::string& error);
bool HistogramThroughTables(const HostImage& in, uint8 weight, uint32* counts, std::string& error);
