// The pieces of one download: which bytes of the file are complete, the
// file's size and the validator that names the file they belong to.
//
// PieceMap is plain data, used by one thread at a time (the range engine
// guards its own copy). Its bytes are half-open intervals [begin, end),
// kept sorted, disjoint and merged, so a map of a download over N
// connections holds about N intervals however many blocks were written.
// "offset" is what the break-point file has always meant: the bytes complete
// from the start of the file, with no gap.
//
// The break-point file keeps its three lines ("downloadVersion", "offset",
// "totalSize") first and with their meaning; a PieceMap adds these lines
// after them (every line under the file's 99-character limit):
//   validator=<the ETag, or Last-Modified when there is no ETag>
//   pieces=<n>                the complete intervals beyond "offset"
//   piece1=<begin>-<end> ... pieceN=<begin>-<end>   (end exclusive)
// Pieces beyond "offset" are written only with a validator: without one a
// resumed range could not prove that the server still has the same file, so
// only "offset" survives, as before. Reading checks every value and drops
// what does not fit (a piece past the size, overlapping, out of order): a
// dropped piece is only fetched again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct BytePiece {
    int64_t begin = 0;
    int64_t end = 0;  // exclusive
    int64_t size() const { return end - begin; }
    bool operator==(const BytePiece& o) const { return begin == o.begin && end == o.end; }
};

class PieceMap {
public:
    // At most this many pieces beyond "offset" are saved or read.
    static constexpr int kMaxSavedPieces = 64;
    // Validators longer than this are not saved (the line would pass 99).
    static constexpr size_t kMaxValidatorChars = 88;

    // Marks [begin, end) complete, merging with its neighbours.
    void Add(int64_t begin, int64_t end);
    void Clear() { pieces_.clear(); }
    // Bytes from 0 with no gap.
    int64_t Offset() const;
    // Bytes complete in all.
    int64_t CompleteBytes() const;
    // True when [0, total) is complete (total > 0).
    bool Covers(int64_t total) const;
    // The incomplete intervals of [0, total), in order.
    std::vector<BytePiece> Gaps(int64_t total) const;
    // Keeps only [0, length).
    void CutAt(int64_t length);
    const std::vector<BytePiece>& pieces() const { return pieces_; }

private:
    std::vector<BytePiece> pieces_;
};

// What a download leaves for the next run, beside the break-point file's
// three lines.
struct PieceResume {
    int64_t total = 0;      // 0: the server has not announced it
    std::string validator;  // "" when the server gave none
    PieceMap map;

    int64_t offset() const { return map.Offset(); }

    // The extra lines (each ended by a line feed) described above.
    std::string FormatExtraLines() const;
    // Reads the extra lines through `value` (a key's value, "" when absent:
    // BreakPoint::ReadValue of the file) on top of the three classic ones:
    // `offset` and `total` as read from "offset" and "totalSize".
    static PieceResume Read(int64_t offset, int64_t total, const std::function<std::string(const std::string&)>& value);
};
