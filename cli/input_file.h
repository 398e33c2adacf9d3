// Reading a file, or the standard input, as a stream of bytes: gzip data,
// told by its first two bytes, is decompressed as it is read, so that no
// more than a buffer of the file is held at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/file_error.h"

// Bytes in order, in pieces of any size.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to capacity bytes into buffer; 0 only at the end. Throws
    // MatrixFileError when the bytes cannot be had.
    virtual size_t read(char* buffer, size_t capacity) = 0;
};

// The bytes of a text in memory.
class TextSource : public ByteSource {
  public:
    explicit TextSource(std::string_view text) : text_(text) {}
    size_t read(char* buffer, size_t capacity) override;

  private:
    std::string_view text_;
};

// The content of a file: a path of "-" is the standard input, named
// "standard input" in the messages. A gzip file reads as its content, all
// of its members, as gunzip gives it.
class InputFile : public ByteSource {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    size_t read(char* buffer, size_t capacity) override;
    // The name for messages: the path, or "standard input".
    const std::string& name() const { return name_; }

  private:
    // Fills raw_ from the file; false at its end.
    bool fillRaw();
    size_t inflateInto(char* buffer, size_t capacity);
    [[noreturn]] void fail(const std::string& what) const;

    std::string name_;
    std::FILE* file_ = nullptr;
    bool standardInput_ = false;
    bool gzip_ = false;
    bool ended_ = false;  // the file has no more bytes
    std::vector<char> raw_;
    size_t rawBegin_ = 0, rawEnd_ = 0;
    z_stream stream_{};
    bool inflating_ = false;  // stream_ is initialised
    bool memberEnded_ = false;
};
