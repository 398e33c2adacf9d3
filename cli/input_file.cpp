/*
 * Hands out bytes from a text or a file in pieces, inflating gzip data on the way. The InputFile
 * constructor looks at the first two bytes and so settles the path of later reads: a plain file
 * first drains what that look left in raw_ and then bypasses it, while gzip data keeps passing
 * through raw_ into zlib. The unread raw bytes are those from rawBegin_ up to rawEnd_, and fillRaw
 * adds more behind them.
 */
#include "cli/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t rawCapacity = size_t(1) << 18;

bool startsGzip(const char* data, size_t size) {
    return size >= 2 && data[0] == '\x1f' && data[1] == '\x8b';
}

}  // namespace

size_t TextSource::read(char* buffer, size_t capacity) {
    const size_t count = std::min(capacity, text_.size());
    std::memcpy(buffer, text_.data(), count);
    text_.remove_prefix(count);
    return count;
}

InputFile::InputFile(const std::string& path)
    : name_(path == "-" ? "standard input" : path), standardInput_(path == "-") {
    file_ = standardInput_ ? stdin : std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) fail("cannot open: " + std::string(std::strerror(errno)));
    raw_.resize(rawCapacity);
    // Ends with two bytes at hand or at the end of the file; an empty or one-byte file thus counts
    // as plain.
    while (rawEnd_ < 2 && fillRaw()) {
    }
    gzip_ = startsGzip(raw_.data(), rawEnd_);
    if (gzip_) {
        // 16 + MAX_WBITS: the gzip wrapper, with the largest window.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
        inflating_ = true;
    }
}

InputFile::~InputFile() {
    if (inflating_) inflateEnd(&stream_);
    if (file_ != nullptr && !standardInput_) std::fclose(file_);
}

void InputFile::fail(const std::string& what) const { throw MatrixFileError(name_ + ": " + what); }

bool InputFile::fillRaw() {
    if (ended_) return false;
    // Moves the unread bytes to the front to make room: with rawBegin_ 10 and rawEnd_ 12, two
    // bytes move and rawEnd_ becomes 2.
    if (rawBegin_ > 0) {
        std::memmove(raw_.data(), raw_.data() + rawBegin_, rawEnd_ - rawBegin_);
        rawEnd_ -= rawBegin_;
        rawBegin_ = 0;
    }
    if (rawEnd_ == raw_.size()) return true;
    const size_t got = std::fread(raw_.data() + rawEnd_, 1, raw_.size() - rawEnd_, file_);
    rawEnd_ += got;
    if (got == 0) {
        if (std::ferror(file_)) fail("cannot read: " + std::string(std::strerror(errno)));
        ended_ = true;
        return false;
    }
    return true;
}

size_t InputFile::read(char* buffer, size_t capacity) {
    if (capacity == 0) return 0;
    if (gzip_) return inflateInto(buffer, capacity);
    if (rawBegin_ == rawEnd_) {
        rawBegin_ = rawEnd_ = 0;
        if (ended_) return 0;
        // Large reads go straight into the caller's buffer.
        const size_t got = std::fread(buffer, 1, capacity, file_);
        if (got == 0) {
            if (std::ferror(file_)) fail("cannot read: " + std::string(std::strerror(errno)));
            ended_ = true;
        }
        return got;
    }
    const size_t count = std::min(capacity, rawEnd_ - rawBegin_);
    std::memcpy(buffer, raw_.data() + rawBegin_, count);
    rawBegin_ += count;
    return count;
}

size_t InputFile::inflateInto(char* buffer, size_t capacity) {
    // avail_out is 32 bits wide.
    const uInt room = static_cast<uInt>(std::min<size_t>(capacity, 1u << 30));
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = room;
    // Goes on until at least one byte is out, because returning 0 would tell the caller that the
    // data has ended; a gzip header or an empty member yields none.
    while (stream_.avail_out == room) {
        if (memberEnded_) {
            // Another member may follow, as after `cat a.gz b.gz`.
            while (rawEnd_ - rawBegin_ < 2 && fillRaw()) {
            }
            if (rawBegin_ == rawEnd_) return 0;
            if (!startsGzip(raw_.data() + rawBegin_, rawEnd_ - rawBegin_))
                fail("data after the end of the gzip stream");
            inflateReset(&stream_);
            memberEnded_ = false;
        }
        // The file may end between members, but not inside one.
        if (rawBegin_ == rawEnd_ && !fillRaw()) fail("the gzip data is cut short");
        stream_.next_in = reinterpret_cast<Bytef*>(raw_.data() + rawBegin_);
        stream_.avail_in = static_cast<uInt>(rawEnd_ - rawBegin_);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        // zlib leaves in avail_in what it did not consume: 30 left of a rawEnd_ of 100 puts
        // rawBegin_ at 70.
        rawBegin_ = rawEnd_ - stream_.avail_in;
        if (status == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            fail("not valid gzip data: " +
                 std::string(stream_.msg != nullptr ? stream_.msg : "damaged data"));
        }
    }
    return room - stream_.avail_out;
}
