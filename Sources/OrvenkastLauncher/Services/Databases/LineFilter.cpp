#include "Services/Databases/LineFilter.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"

namespace orvenkast {

namespace fs = std::filesystem;

namespace {

FileError fileError(int errorNumber, const fs::path& path) {
    return FileError(std::error_code(errorNumber, std::generic_category()), path);
}

// Writes both pieces, in order, with as few system calls as the kernel
// allows: a run of kept lines goes out straight from the read buffer behind
// the bytes collected before it, without being copied.
void writeBoth(int fd, std::string_view first, std::string_view second, const fs::path& path) {
    while (!first.empty() || !second.empty()) {
        iovec pieces[2];
        int count = 0;
        if (!first.empty()) pieces[count++] = iovec{const_cast<char*>(first.data()), first.size()};
        if (!second.empty()) pieces[count++] = iovec{const_cast<char*>(second.data()), second.size()};
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw fileError(errno, path);
        }
        if (written == 0) throw fileError(EIO, path);
        auto done = static_cast<std::size_t>(written);
        const std::size_t fromFirst = std::min(done, first.size());
        first.remove_prefix(fromFirst);
        done -= fromFirst;
        second.remove_prefix(done);
    }
}

// The input buffer: the unfinished line carried over from the last read at
// its start, the new read behind it. It grows only for a line longer than a
// chunk, and then by doubling, so a long line costs no quadratic copying.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t capacity)
        : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

    char* data() { return bytes_.get(); }
    void reserve(std::size_t needed, std::size_t kept) {
        if (needed <= capacity_) return;
        const std::size_t capacity = std::max(needed, capacity_ * 2);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(grown.get(), bytes_.get(), kept);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
};

class Writer {
public:
    Writer(int fd, const fs::path& path, std::size_t blockSize) : fd_(fd), path_(path), blockSize_(blockSize) {
        buffered_.reserve(blockSize + blockSize / 4);
    }

    // Bytes that the read buffer still holds: copied while the block is
    // small, otherwise written straight behind what was collected.
    void run(std::string_view bytes) {
        if (bytes.empty()) return;
        if (buffered_.size() + bytes.size() >= blockSize_) {
            writeBoth(fd_, buffered_, bytes, path_);
            buffered_.clear();
        } else {
            buffered_.append(bytes);
        }
    }
    void append(std::string_view bytes) { buffered_.append(bytes); }
    void append(char byte) { buffered_.push_back(byte); }
    void flushIfFull() {
        if (buffered_.size() < blockSize_) return;
        writeBoth(fd_, buffered_, {}, path_);
        buffered_.clear();
    }
    void flush() {
        writeBoth(fd_, buffered_, {}, path_);
        buffered_.clear();
    }

private:
    int fd_;
    const fs::path& path_;
    std::size_t blockSize_;
    std::string buffered_;
};

// The lines of a COPY block that the closure asked not to see: each is only
// compared with the block's end, and stays in the run of kept lines around
// it, so that a block goes out in one piece.
class CopyData {
public:
    void begin(const LineFilter::Rewrite& answer) {
        if (!answer.isFollowedByCopyData()) return;
        active_ = true;
        counter_ = answer.dataLines();
    }
    // Whether `line` is a data line to write unseen. The block's end is not:
    // the closure sees it, with the block's lines already counted.
    bool skips(std::string_view line) {
        if (!active_) return false;
        if (line == "\\." || line == "\\.\r") {
            active_ = false;
            count();
            return false;
        }
        ++skipped_;
        return true;
    }
    void count() {
        if (counter_ != nullptr) *counter_ += skipped_;
        skipped_ = 0;
    }

private:
    bool active_ = false;
    std::int64_t* counter_ = nullptr;
    std::int64_t skipped_ = 0;
};

}  // namespace

void LineFilter::transform(const fs::path& input, const fs::path& output, RewriteFunction rewrite,
                           std::size_t chunkSize) {
    chunkSize = std::max<std::size_t>(chunkSize, 1);

    int openError = 0;
    // Declared before the output, so that every exit closes the output first.
    UniqueFd in = openRegularFileForReading(input, FinalLink::follow, &openError);
    if (!in) throw fileError(openError != 0 ? openError : EINVAL, input);
    adviseSequentialReading(in.get());

    // The dumps are the business data: a new file of our own, 0600, never a
    // file that a link at the name leads to. A folder there makes the
    // creation fail.
    if (::unlink(output.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        throw fileError(errno, output);
    }
    UniqueFd out = createExclusive(output, 0600);
    Writer writer(out.get(), output, chunkSize);

    ReadBuffer buffer(chunkSize);
    CopyData copyData;
    std::size_t pending = 0;  // bytes of an unfinished line at the buffer's start
    while (true) {
        buffer.reserve(pending + chunkSize, pending);
        char* const data = buffer.data();
        ssize_t count;
        do {
            count = ::read(in.get(), data + pending, chunkSize);
        } while (count < 0 && errno == EINTR);
        if (count < 0) throw fileError(errno, input);
        if (count == 0) break;

        const std::size_t end = pending + static_cast<std::size_t>(count);
        std::size_t lineStart = 0;
        std::size_t runStart = 0;   // start of the kept lines not yet handed to the writer
        std::size_t from = pending; // the carried-over bytes hold no LF: never search them again
        while (from < end) {
            const void* found = std::memchr(data + from, '\n', end - from);
            if (found == nullptr) break;
            const std::size_t lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            const std::string_view line(data + lineStart, lineFeed - lineStart);
            lineStart = from = lineFeed + 1;
            if (copyData.skips(line)) continue;
            const Rewrite answer = rewrite(line);
            copyData.begin(answer);
            if (answer.kind() != Rewrite::Kind::keep) {
                writer.run(std::string_view(data + runStart, static_cast<std::size_t>(line.data() - data) - runStart));
                if (answer.kind() == Rewrite::Kind::replace) {
                    writer.append(answer.bytes());
                    writer.append('\n');
                }
                runStart = lineStart;
            }
        }
        writer.run(std::string_view(data + runStart, lineStart - runStart));
        pending = end - lineStart;
        if (pending > 0 && lineStart > 0) std::memmove(data, data + lineStart, pending);
        writer.flushIfFull();
    }

    if (pending > 0) {
        const std::string_view last(buffer.data(), pending);
        if (copyData.skips(last)) {
            writer.append(last);
        } else {
            const Rewrite answer = rewrite(last);
            if (answer.kind() == Rewrite::Kind::keep) writer.append(last);
            if (answer.kind() == Rewrite::Kind::replace) writer.append(answer.bytes());
        }
    }
    copyData.count();
    writer.flush();
    syncFile(out.get(), output);
}

void LineFilter::filter(const fs::path& input, const fs::path& output, KeepFunction keep, std::size_t chunkSize) {
    transform(
        input, output,
        [&keep](std::string_view line) { return keep(line) ? Rewrite::keep() : Rewrite::drop(); }, chunkSize);
}

}  // namespace orvenkast
