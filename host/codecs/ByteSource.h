// Bytes of an image file for the decoders: from memory or from an open
// file, read forward through one buffer. Every read is bounded by what the
// source has; size() is the whole length, known before decoding starts so
// that declared sizes can be checked against it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "host/codecs/ImageCodecs.h"

namespace codecs {

class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), end_(data + size), size_(size), consumed_(size) {}
    // The file stays owned by the caller.
    ByteSource(FILE* file, uint64_t size, uint8_t* buffer, size_t bufferSize)
        : file_(file), buffer_(buffer), bufferSize_(bufferSize), size_(size) { data_ = end_ = buffer; }

    uint64_t size() const { return size_; }
    uint64_t position() const { return consumed_ - (uint64_t)(end_ - data_); }
    bool failed() const { return failed_; }

    // Up to count bytes into out; fewer only at the end of the data.
    size_t read(void* out, size_t count)
    {
        uint8_t* dst = static_cast<uint8_t*>(out);
        size_t done = 0;
        while (done < count) {
            if (data_ == end_ && !refill())
                break;
            size_t n = (size_t)(end_ - data_) < count - done ? (size_t)(end_ - data_) : count - done;
            memcpy(dst + done, data_, n);
            data_ += n;
            done += n;
        }
        return done;
    }

    // Points at the next buffered bytes (at least one, unless the data has
    // ended) without copying; take() moves past those used.
    const uint8_t* next(size_t& available)
    {
        if (data_ == end_)
            refill();
        available = (size_t)(end_ - data_);
        return data_;
    }
    void take(size_t count) { data_ += count; }

    // Moves forward count bytes; false if the data ends first.
    bool skip(uint64_t count)
    {
        while (count > 0) {
            if (data_ == end_ && !refill())
                return false;
            size_t n = (uint64_t)(end_ - data_) < count ? (size_t)(end_ - data_) : (size_t)count;
            data_ += n;
            count -= n;
        }
        return true;
    }

private:
    bool refill()
    {
        if (!file_)
            return false;
        size_t n = fread(buffer_, 1, bufferSize_, file_);
        if (n == 0) {
            failed_ = ferror(file_) != 0;
            return false;
        }
        data_ = buffer_;
        end_ = buffer_ + n;
        consumed_ += n;
        return true;
    }

    const uint8_t* data_ = nullptr;
    const uint8_t* end_ = nullptr;
    FILE* file_ = nullptr;
    uint8_t* buffer_ = nullptr;
    size_t bufferSize_ = 0;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;  // bytes moved from the file into the buffer
    bool failed_ = false;
};

// The decoders behind DecodeImage*; each is handed the source at the file's
// first byte.
bool DecodePng(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report);
bool DecodeJpeg(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report);
bool DecodeBmp(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report);
bool DecodeGif(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report);

}  // namespace codecs
