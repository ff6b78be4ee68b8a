/*
 * Checks PieceMap, which keeps downloaded byte ranges as sorted, merged half-open pieces [begin,
 * end), and PieceResume, which carries such a map across a restart. Offset is the end of a piece
 * that starts at 0, CompleteBytes the sum of all pieces, and Gaps the uncovered ranges below a
 * limit. PieceResume writes every piece after the first as extra lines behind the break-point
 * file's classic lines; the first piece travels as the classic offset. Reading rebuilds [0,
 * offset) and then adds only listed pieces that pass every check.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "install/break_point.h"
#include "install/piece_map.h"
#include "support/test_env.h"

namespace {

// Builds expected piece lists in place, so each table row stays on one line.
std::vector<BytePiece> P(std::initializer_list<std::pair<int64_t, int64_t>> list) {
    std::vector<BytePiece> out;
    for (auto& [b, e] : list) out.push_back({b, e});
    return out;
}

}  // namespace

TEST(PieceMap, AddMergesAndCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> adds;
        std::vector<BytePiece> pieces;
        int64_t offset;
        int64_t complete;
    } cases[] = {
        {"nothing", {}, {}, 0, 0},
        {"one from the start", {{0, 10}}, P({{0, 10}}), 10, 10},
        {"touching pieces merge", {{0, 10}, {10, 20}}, P({{0, 20}}), 20, 20},
        {"a gap keeps two", {{0, 10}, {15, 20}}, P({{0, 10}, {15, 20}}), 10, 15},
        {"filling the gap joins all", {{0, 10}, {15, 20}, {10, 15}}, P({{0, 20}}), 20, 20},
        {"out of order", {{30, 40}, {10, 20}, {0, 5}}, P({{0, 5}, {10, 20}, {30, 40}}), 5, 25},
        {"overlap counts once", {{0, 10}, {5, 15}, {2, 3}}, P({{0, 15}}), 15, 15},
        {"one piece spanning several", {{10, 12}, {14, 16}, {20, 22}, {8, 30}}, P({{8, 30}}), 0, 22},
        {"empty and reversed ignored", {{5, 5}, {9, 3}, {-4, 2}}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        PieceMap m;
        for (auto& [b, e] : c.adds) m.Add(b, e);
        EXPECT_EQ(m.pieces(), c.pieces) << c.name;
        EXPECT_EQ(m.Offset(), c.offset) << c.name;
        EXPECT_EQ(m.CompleteBytes(), c.complete) << c.name;
    }
}

TEST(PieceMap, GapsCoverAndCut) {
    PieceMap m;
    m.Add(0, 10);
    m.Add(20, 30);
    m.Add(40, 50);
    EXPECT_EQ(m.Gaps(60), P({{10, 20}, {30, 40}, {50, 60}}));
    // Gaps stops at the limit given, so the piece 40–50 leaves nothing past 50 to report.
    EXPECT_EQ(m.Gaps(50), P({{10, 20}, {30, 40}}));
    EXPECT_FALSE(m.Covers(50));
    // CutAt drops everything at or past 25: 20–30 becomes 20–25 and 40–50 goes.
    m.CutAt(25);
    EXPECT_EQ(m.pieces(), P({{0, 10}, {20, 25}}));
    m.Add(10, 20);
    EXPECT_TRUE(m.Covers(25));
    EXPECT_FALSE(m.Covers(26));
    // Covers(n) needs [0, n) filled from the start, so an empty map does not cover even 0.
    EXPECT_FALSE(PieceMap().Covers(0));
    EXPECT_EQ(PieceMap().Gaps(7), P({{0, 7}}));
}

// The extra lines go after the classic three and are read back through the
// break-point file's own reader.
TEST(PieceResume, RoundTripThroughTheBreakPointFile) {
    PieceResume r;
    r.total = 184000000;
    r.validator = "\"65f1c2a0-af79e00\"";
    r.map.Add(0, 4194304);
    r.map.Add(46000000, 50000000);
    r.map.Add(92000000, 92131072);
    // Three pieces but pieces=2: the first, 0–4194304, is not listed because it is written as the
    // classic offset.
    const std::string extra = r.FormatExtraLines();
    EXPECT_EQ(extra,
              "validator=\"65f1c2a0-af79e00\"\npieces=2\npiece1=46000000-50000000\npiece2=92000000-92131072\n");

    testenv::TempDir dir;
    auto file = dir.path() / "tempdownload.dat";
    ASSERT_TRUE(BreakPoint::WriteFileAtomically(
        file, BreakPoint::Format(LocalClientVersion{1, 0, 0, 9}, r.offset(), r.total) + extra));
    EXPECT_EQ(BreakPoint::ReadValue(file, "offset"), "4194304");
    EXPECT_EQ(BreakPoint::ReadValue(file, "totalSize"), "184000000");
    // Read gets the offset and total from the classic lines and every other value through the key
    // callback, so any key-value source will do.
    PieceResume back = PieceResume::Read(4194304, 184000000,
                                         [&](const std::string& key) { return BreakPoint::ReadValue(file, key); });
    EXPECT_EQ(back.total, r.total);
    EXPECT_EQ(back.validator, r.validator);
    EXPECT_EQ(back.map.pieces(), r.map.pieces());
}

TEST(PieceResume, ReadingKeepsOnlyWhatFits) {
    // One character past the limit, so this validator must be refused.
    const std::string longValidator(PieceMap::kMaxValidatorChars + 1, 'e');
    struct Case {
        const char* name;
        int64_t offset;
        int64_t total;
        std::map<std::string, std::string> keys;
        std::string validator;
        std::vector<BytePiece> pieces;
    } cases[] = {
        {"classic file only", 100, 1000, {}, "", P({{0, 100}})},
        {"no validator: pieces ignored", 100, 1000, {{"pieces", "1"}, {"piece1", "200-300"}}, "", P({{0, 100}})},
        {"validator and pieces", 100, 1000,
         {{"validator", "\"a\""}, {"pieces", "2"}, {"piece1", "200-300"}, {"piece2", "500-1000"}}, "\"a\"",
         P({{0, 100}, {200, 300}, {500, 1000}})},
        {"piece past the total ends the list", 100, 1000,
         {{"validator", "\"a\""}, {"pieces", "2"}, {"piece1", "200-300"}, {"piece2", "900-1001"}}, "\"a\"",
         P({{0, 100}, {200, 300}})},
        {"out of order ends the list", 100, 1000,
         {{"validator", "\"a\""}, {"pieces", "2"}, {"piece1", "500-600"}, {"piece2", "200-300"}}, "\"a\"",
         P({{0, 100}, {500, 600}})},
        {"piece inside the offset", 100, 1000, {{"validator", "\"a\""}, {"pieces", "1"}, {"piece1", "50-300"}},
         "\"a\"", P({{0, 100}})},
        {"letters, signs and blanks", 100, 1000,
         {{"validator", "\"a\""}, {"pieces", "3"}, {"piece1", "2x0-300"}, {"piece2", "-5-3"}, {"piece3", " 1-2"}},
         "\"a\"", P({{0, 100}})},
        {"missing piece line", 100, 1000, {{"validator", "\"a\""}, {"pieces", "2"}, {"piece1", "200-300"}}, "\"a\"",
         P({{0, 100}, {200, 300}})},
        {"count beyond the limit", 100, 1000, {{"validator", "\"a\""}, {"pieces", "65"}, {"piece1", "200-300"}},
         "\"a\"", P({{0, 100}})},
        {"unknown total: only the offset", 100, 0, {{"validator", "\"a\""}, {"pieces", "1"}, {"piece1", "200-300"}},
         "\"a\"", P({{0, 100}})},
        {"offset past the total is cut", 1500, 1000, {}, "", P({{0, 1000}})},
        {"validator too long for a line", 100, 1000, {{"validator", longValidator}, {"pieces", "1"}, {"piece1", "200-300"}},
         "", P({{0, 100}})},
    };
    for (const Case& c : cases) {
        PieceResume r = PieceResume::Read(c.offset, c.total, [&](const std::string& key) {
            auto it = c.keys.find(key);
            return it == c.keys.end() ? std::string() : it->second;
        });
        EXPECT_EQ(r.validator, c.validator) << c.name;
        EXPECT_EQ(r.map.pieces(), c.pieces) << c.name;
    }
}

TEST(PieceResume, WritesNoPiecesWithoutAValidator) {
    PieceResume r;
    r.total = 1000;
    r.map.Add(0, 100);
    r.map.Add(200, 300);
    // Without a validator nothing extra is written, so a read would keep only the offset.
    EXPECT_EQ(r.FormatExtraLines(), "");
    r.validator = "Wed, 21 Oct 2015 07:28:00 GMT";
    EXPECT_EQ(r.FormatExtraLines(), "validator=Wed, 21 Oct 2015 07:28:00 GMT\npieces=1\npiece1=200-300\n");
    // A validator holding a newline would split its line, so nothing extra is written at all.
    r.validator = std::string("\"a\nb\"");
    EXPECT_EQ(r.FormatExtraLines(), "");
}
