// The range engine alone, for the download benchmark: fetches one URL into
// one file and says how it went.
//
//   vmox-range-fetch URL OUT [--connections N]
//
// Prints "complete <bytes> <seconds> <requests> <most connections at once>"
// and exits 0 when the file is whole; 1 otherwise (the engine's notes on
// standard error).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/http.h"
#include "install/range_engine.h"

namespace {

class Quiet : public RangeEngineObserver {
public:
    bool StopRequested() override { return false; }
    void OnProgress(int64_t, int64_t) override {}
    void OnSave(const PieceResume&) override {}
    void OnNote(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vmox-range-fetch URL OUT [--connections N]\n");
        return 2;
    }
    RangeEngineSettings settings;
    settings.url = argv[1];
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--connections") settings.connections = std::atoi(argv[i + 1]);
    }
    Http::GlobalInit();
    std::remove(argv[2]);
    FileRangeSink sink(argv[2]);
    if (!sink.Open()) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    Quiet quiet;
    RangeEngine engine(settings, sink, quiet);
    const auto start = std::chrono::steady_clock::now();
    RangeResult result = engine.Run(PieceResume{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sink.Close();
    if (result.outcome != RangeOutcome::Complete) {
        std::fprintf(stderr, "not complete (outcome %d, status %ld)\n", static_cast<int>(result.outcome), result.status);
        return 1;
    }
    std::printf("complete %lld %.3f %d %d\n", static_cast<long long>(result.total), seconds, result.requests,
                result.peakConnections);
    return 0;
}
