#pragma once
// The streaming line engine under the dump filters: a plain SQL dump of a
// branch database runs to many gigabytes, and the snapshot's settings filter
// and the migration's SQL sanitiser rewrite it line by line on its way to
// psql. The engine reads the input in large chunks, cuts it into lines at LF
// and hands each line to a closure, which keeps it, drops it or gives the
// bytes to write in its place; memory stays at one chunk, one output block
// and the longest line, whatever the size of the file.
//
// A line is the bytes between two LF (0x0A), without the LF; a CR before the
// LF stays in the line, and no byte is ever decoded. An input that ends with
// an LF gives no extra empty line; an input whose last line has no LF gives
// an output whose last line has none.
//
// Threads: both operations BLOCK the calling thread on the disk for as long
// as the file takes (and fsync at the end); any thread but the UI thread,
// several at once on different files. The closure is called on the calling
// thread, once per line, in order, but for the COPY data it asked not to see.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "Foundation/FunctionRef.hpp"

namespace orvenkast {

class LineFilter {
public:
    /// Bytes read per read(2), and the size from which buffered output is
    /// written out.
    static constexpr std::size_t defaultChunkSize = 4194304;

    /// What the rewrite closure makes of one line.
    class Rewrite {
    public:
        /// The line is written as it came (with its LF, when it had one).
        static Rewrite keep() { return Rewrite(Kind::keep, {}); }
        /// Nothing is written for the line.
        static Rewrite drop() { return Rewrite(Kind::drop, {}); }
        /// `bytes` is written in place of the line, followed by an LF unless
        /// it is the last line and had none. The bytes need only stay valid
        /// until the closure is called again (or the call ends).
        static Rewrite replace(std::string_view bytes) { return Rewrite(Kind::replace, bytes); }

        /// This answer, and the lines after this one are the data of a COPY
        /// block: the engine writes them as they came without handing them
        /// over, up to the first line whose bytes without one trailing CR
        /// are "\." (the block's end), which it hands over as usual. Dumps
        /// are mostly COPY data, so this saves a call per line where the
        /// closure would only look for that end. `dataLines`, when given, is
        /// increased by the number of lines written unseen before the
        /// closure is called again (or the call ends).
        Rewrite followedByCopyData(std::int64_t* dataLines = nullptr) const {
            Rewrite answer = *this;
            answer.copyData_ = true;
            answer.dataLines_ = dataLines;
            return answer;
        }

        enum class Kind { keep, drop, replace };
        Kind kind() const { return kind_; }
        std::string_view bytes() const { return bytes_; }
        bool isFollowedByCopyData() const { return copyData_; }
        std::int64_t* dataLines() const { return dataLines_; }

    private:
        Rewrite(Kind kind, std::string_view bytes) : kind_(kind), bytes_(bytes) {}
        Kind kind_;
        std::string_view bytes_;
        bool copyData_ = false;
        std::int64_t* dataLines_ = nullptr;
    };

    /// Takes one line (its bytes without the LF, valid only during the call).
    using RewriteFunction = FunctionRef<Rewrite(std::string_view line)>;
    using KeepFunction = FunctionRef<bool(std::string_view line)>;

    LineFilter() = delete;

    /// Streams `input` into `output`, line by line through `rewrite`.
    ///
    /// The input is opened first (a link at its path is followed); then the
    /// output's name is removed and a new file is created there exclusively
    /// with mode 0600 (a link or a file at that name is replaced, never
    /// written through; a folder there fails). The output is written in
    /// blocks of at least `chunkSize` bytes and once at the end, then flushed
    /// to disk (`syncFile`). Both files are closed on every path, the output
    /// first.
    ///
    /// Throws FileError when the input cannot be opened or is not a regular
    /// file (nothing is created then), when the output cannot be created, and
    /// when a read, a write or the flush fails; whatever `rewrite` throws
    /// stops the run at that line and reaches the caller unchanged. The
    /// partial output is left where it is: removing it is the caller's job.
    /// `chunkSize` is for tests (tiny chunks reach every boundary); 0 counts
    /// as 1.
    static void transform(const std::filesystem::path& input, const std::filesystem::path& output,
                          RewriteFunction rewrite, std::size_t chunkSize = defaultChunkSize);

    /// `transform` in which each line is written unchanged when `keep` holds
    /// for it and dropped otherwise.
    static void filter(const std::filesystem::path& input, const std::filesystem::path& output, KeepFunction keep,
                       std::size_t chunkSize = defaultChunkSize);
};

}  // namespace orvenkast
