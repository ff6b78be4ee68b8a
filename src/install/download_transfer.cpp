#include "install/download_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>


namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

bool DownloadCallbacks::Header(const char* data, size_t length) {
    if (!guard.OnHeaderLine(curl, data, length)) return false;
    std::string line(data, length);
    std::string value;
    if (StartsWithNoCase(line, "http/")) {
        use = BodyUse::Undecided;
        contentRangeStart = -1;
        contentRangeTotal = -1;
        contentLength = -1;
        chunked = false;
    } else if (Http::HeaderValue(line, "content-range", value)) {
        // "bytes 100-199/200", or "bytes */200" with a 416
        size_t p = value.find_first_of("0123456789*");
        if (p != std::string::npos && value[p] != '*') contentRangeStart = std::strtoll(value.c_str() + p, nullptr, 10);
        size_t slash = value.find('/');
        if (slash != std::string::npos && slash + 1 < value.size() && value[slash + 1] >= '0' &&
            value[slash + 1] <= '9') {
            contentRangeTotal = std::strtoll(value.c_str() + slash + 1, nullptr, 10);
        }
    } else if (Http::HeaderValue(line, "content-length", value)) {
        if (!value.empty() && value[0] >= '0' && value[0] <= '9') contentLength = std::strtoll(value.c_str(), nullptr, 10);
    } else if (Http::HeaderValue(line, "transfer-encoding", value)) {
        for (char& c : value) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        chunked = value.find("chunked") != std::string::npos;
    } else if (line == "\r\n" || line == "\n") {
        long code = Http::ResponseCode(curl);
        if (code < 200 || (code >= 300 && code < 400)) return true;  // interim, or a redirect to follow
        int64_t base = sink->base();
        if (code == 206) {
            // The rest must continue the same file from where the archive ends:
            // a file of another size (replaced on the server) cannot be joined.
            bool sameFile = expectedTotal <= 0 || contentRangeTotal < 0 || contentRangeTotal == expectedTotal;
            use = contentRangeStart == base && sameFile ? BodyUse::Writing : BodyUse::BadRange;
            announcedTotal = contentRangeTotal >= 0 ? contentRangeTotal : (expectedTotal > 0 ? expectedTotal : -1);
        } else if (code == 200) {
            use = base == 0 ? BodyUse::Writing : BodyUse::RangeIgnored;
            announcedTotal = contentLength;
        } else {
            use = BodyUse::Discarding;
        }
        // Stop at once where the body is of no use; the caller decides what next.
        if (use == BodyUse::BadRange || use == BodyUse::RangeIgnored) return false;
        // The saved total is the server's announcement; an answer that does
        // not give one leaves the total known so far.
        if (use == BodyUse::Writing && announcedTotal >= 0) store->state().totalSize = announcedTotal;
        // Before the first body byte: the rest of the archive must fit on
        // the volume, or nothing is written at all.
        if (use == BodyUse::Writing && announcedTotal > base && freeBytes >= 0 && announcedTotal - base > freeBytes) {
            neededBytes = announcedTotal - base;
            noRoom = true;
            return false;
        }
    }
    return true;
}

// Whether libcurl saw the body's own end marker: the last chunk, or the end
// of an HTTP/2 or /3 stream. A body that only ends with the connection has none.
bool DownloadCallbacks::ProperEnd() const {
    long version = 0;
    if (curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version) != CURLE_OK) version = 0;
    return chunked || version >= CURL_HTTP_VERSION_2_0;
}

// No exception may unwind through libcurl: each callback catches, marks the
// transfer failed and stops it.
size_t DownloadCallbacks::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx) return 0;
    try {
        return ctx->Header(data, size * count) ? size * count : 0;
    } catch (...) {
        ctx->callbackFailed = true;
        return 0;
    }
}

size_t DownloadCallbacks::WriteArchiveData(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx || !ctx->sink) return 0;
    size_t length = size * count;
    try {
        switch (ctx->use) {
            case BodyUse::Writing: {
                size_t written = ctx->store->Write(*ctx->sink, data, length);
                if (written > 0) ctx->gotBody = true;
                return written;
            }
            case BodyUse::Undecided:
            case BodyUse::Discarding:
                return length;  // an error page, not archive data
            default:
                return 0;
        }
    } catch (...) {
        ctx->callbackFailed = true;
        return 0;
    }
}

int DownloadCallbacks::OnDownloadProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<DownloadCallbacks*>(user);
    if (!ctx) return 0;
    try {
        if (ctx->stop->load()) {
            ctx->stopped = true;
            return 1;
        }
        auto now = std::chrono::steady_clock::now();
        if (!ctx->gotBody && ctx->firstByteSeconds > 0 &&
            now - ctx->started >= std::chrono::seconds(ctx->firstByteSeconds)) {
            ctx->timedOut = true;
            return 1;
        }
        if (ctx->use != BodyUse::Writing) return 0;
        DownloadResumeState& resume = ctx->store->state();
        int64_t downloaded = resume.resumeOffset + static_cast<int64_t>(dlnow);
        int64_t total = resume.totalSize;
        resume.downloadedBytes = downloaded;
        int percent = 0;
        if (total > 0) percent = static_cast<int>(std::min<int64_t>(downloaded * 100 / total, 100));
        ctx->reporter->Bytes(downloaded, total > 0 ? total : 0);
        ctx->reporter->Progress(LauncherState::Downloading, percent);
        // Keep the break-point file current, so that a launcher that is killed
        // resumes on its next start instead of starting over.
        if (now - ctx->lastSave >= std::chrono::seconds(1)) {
            ctx->lastSave = now;
            ctx->store->Save();
        }
        return 0;
    } catch (...) {
        ctx->callbackFailed = true;
        return 1;
    }
}
