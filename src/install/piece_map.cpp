/*
 * Tracks which byte ranges of a download are complete as a sorted list of disjoint half-open
 * [begin, end) pieces, merging overlapping or touching ones as they are added. Offset is the
 * unbroken run from byte 0, and Gaps lists what is missing up to a total. PieceResume writes the
 * pieces beyond that run as validator, pieces and pieceN lines and reads them back, taking only a
 * printable validator and pieces that rise strictly inside the total, so damaged lines shorten the
 * resume data.
 */
#include "install/piece_map.h"

#include <algorithm>
#include <cstdlib>

void PieceMap::Add(int64_t begin, int64_t end) {
    // Empty, reversed or negative ranges are ignored.
    if (begin < 0 || end <= begin) return;
    // The first piece that ends at or after `begin` (touching ones merge).
    auto first = std::lower_bound(pieces_.begin(), pieces_.end(), begin,
                                  [](const BytePiece& p, int64_t at) { return p.end < at; });
    auto last = first;
    // With [0,10) and [20,30), Add(10,20) starts at [0,10) because its end is not below 10, and
    // merges all into [0,30).
    while (last != pieces_.end() && last->begin <= end) {
        begin = std::min(begin, last->begin);
        end = std::max(end, last->end);
        ++last;
    }
    // erase returns the position where the merged piece keeps the order.
    first = pieces_.erase(first, last);
    pieces_.insert(first, BytePiece{begin, end});
}

int64_t PieceMap::Offset() const { return !pieces_.empty() && pieces_.front().begin == 0 ? pieces_.front().end : 0; }

int64_t PieceMap::CompleteBytes() const {
    int64_t sum = 0;
    for (const BytePiece& p : pieces_) sum += p.size();
    return sum;
}

// An unknown or zero total is never covered.
bool PieceMap::Covers(int64_t total) const { return total > 0 && Offset() >= total; }

std::vector<BytePiece> PieceMap::Gaps(int64_t total) const {
    std::vector<BytePiece> gaps;
    int64_t at = 0;
    for (const BytePiece& p : pieces_) {
        if (p.begin >= total) break;
        // With [0,10), [20,30) and total 40 the gaps are [10,20) and [30,40); pieces starting at
        // or past the total are ignored.
        if (p.begin > at) gaps.push_back({at, p.begin});
        at = std::max(at, p.end);
    }
    if (at < total) gaps.push_back({at, total});
    return gaps;
}

void PieceMap::CutAt(int64_t length) {
    while (!pieces_.empty() && pieces_.back().begin >= length) pieces_.pop_back();
    if (!pieces_.empty() && pieces_.back().end > length) pieces_.back().end = length;
}

namespace {

// A decimal number that is the whole text: no sign, no blanks, no overflow.
bool ParseCount(const std::string& text, int64_t& out) {
    // At most 18 digits, so v * 10 cannot overflow int64_t.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool Printable(const std::string& text) {
    for (char c : text) {
        // Control characters, including line feeds, are rejected so the value cannot break the
        // line format.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string PieceResume::FormatExtraLines() const {
    // Without a usable validator no extra lines are written, leaving only the offset.
    if (validator.empty() || validator.size() > PieceMap::kMaxValidatorChars || !Printable(validator)) return {};
    std::string out = "validator=" + validator + "\n";
    std::vector<BytePiece> beyond;
    for (const BytePiece& p : map.pieces()) {
        // The piece starting at 0 is left out because the offset already records it.
        if (p.begin > 0) beyond.push_back(p);
    }
    // More pieces than the limit do not happen with a handful of
    // connections; should they, the ones nearest the offset are kept.
    if (beyond.size() > static_cast<size_t>(PieceMap::kMaxSavedPieces)) beyond.resize(PieceMap::kMaxSavedPieces);
    out += "pieces=" + std::to_string(beyond.size()) + "\n";
    for (size_t i = 0; i < beyond.size(); ++i) {
        out += "piece" + std::to_string(i + 1) + "=" + std::to_string(static_cast<long long>(beyond[i].begin)) + "-" +
               std::to_string(static_cast<long long>(beyond[i].end)) + "\n";
    }
    return out;
}

PieceResume PieceResume::Read(int64_t offset, int64_t total,
                              const std::function<std::string(const std::string&)>& value) {
    PieceResume r;
    r.total = total > 0 ? total : 0;
    // A known total caps the offset.
    if (offset > 0) r.map.Add(0, r.total > 0 ? std::min(offset, r.total) : offset);
    std::string validator = value("validator");
    if (validator.empty() || validator.size() > PieceMap::kMaxValidatorChars || !Printable(validator)) return r;
    r.validator = validator;
    int64_t count = 0;
    // Pieces need a known total; a bad or too large count drops every piece but keeps the
    // validator.
    if (r.total <= 0 || !ParseCount(value("pieces"), count) || count > PieceMap::kMaxSavedPieces) return r;
    int64_t previousEnd = r.map.Offset();
    for (int64_t i = 1; i <= count; ++i) {
        std::string text = value("piece" + std::to_string(i));
        size_t dash = text.find('-');
        int64_t begin = 0, end = 0;
        if (dash == std::string::npos || !ParseCount(text.substr(0, dash), begin) ||
            !ParseCount(text.substr(dash + 1), end)) {
            // The first malformed or out-of-order entry ends the reading; earlier ones are kept.
            break;
        }
        // In order, beyond what came before, inside the file.
        if (begin <= previousEnd || end <= begin || end > r.total) break;
        r.map.Add(begin, end);
        previousEnd = end;
    }
    return r;
}
