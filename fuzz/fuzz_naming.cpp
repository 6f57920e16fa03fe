// A saved file's name: the SKU cleaned by sanitize_filename, the URL's extension, and the
// first free path by the unique-name rule, checked against real files in a scratch folder.

#include <fcntl.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.hpp"
#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "download/download_engine.hpp"
#include "download/naming.hpp"
#include "fuzz_support.hpp"

using namespace kestrova;

namespace {

// C0, DEL, C1 and the bidirectional embeddings, overrides and isolates, found by decoding
// rather than by the byte patterns the cleaner looks for. A byte that starts no well-formed
// (shortest) sequence is taken alone and is a control only below 0x20 or as DEL.
bool has_control(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto follows = [&](std::size_t i) { return i < s.size() && (at(i) & 0xc0) == 0x80; };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned b = at(i);
        char32_t c = b < 0x80 ? b : 0xfffd;
        std::size_t len = 1;
        if (b >= 0xc0 && b < 0xe0 && follows(i + 1)) {
            const char32_t d = (b & 0x1fu) << 6 | (at(i + 1) & 0x3fu);
            if (d >= 0x80) {
                c = d;
                len = 2;
            }
        } else if (b >= 0xe0 && b < 0xf0 && follows(i + 1) && follows(i + 2)) {
            const char32_t d = (b & 0x0fu) << 12 | (at(i + 1) & 0x3fu) << 6 | (at(i + 2) & 0x3fu);
            if (d >= 0x800) {
                c = d;
                len = 3;
            }
        }
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
            (c >= 0x2066 && c <= 0x2069))
            return true;
        i += len;
    }
    return false;
}

void check_name(const std::string& sku, const std::string& name) {
    FUZZ_CHECK(name.find_first_of("<>:\"/\\|?*") == std::string::npos);
    FUZZ_CHECK(!has_control(name));
    FUZZ_CHECK(name.size() <= kMaxNameBytes);
    // Never empty nor dots alone, so that a converted file ("{name}.jpg") has an extension
    // the archive takes.
    FUZZ_CHECK(name.find_first_not_of('.') != std::string::npos);
    FUZZ_CHECK(has_allowed_extension(name + ".jpg"));
    // Cleaning is done once: only a cut may leave white space at the end.
    if (trim(name).size() == name.size())
        FUZZ_CHECK(DownloadEngine::sanitize_filename(name) == name);
    // Apart from the nine characters, the control characters and a name of dots alone a short
    // name is the trimmed SKU.
    const std::string_view trimmed = trim(sku);
    if (trimmed.size() <= kMaxNameBytes &&
        trimmed.find_first_of("<>:\"/\\|?*") == std::string::npos && !has_control(trimmed) &&
        trimmed.find_first_not_of('.') != std::string_view::npos)
        FUZZ_CHECK(name == trimmed);
}

void check_url_extension(const std::string& url) {
    const std::string ext = url_extension(url);
    if (ext.empty())
        return;
    FUZZ_CHECK(Config::is_allowed_extension(ext));
    const std::string_view before_query = std::string_view(url).substr(0, url.find('?'));
    FUZZ_CHECK(to_lower(path_extension(before_query)) == ext);
}

void check_unique_path(const std::string& candidate, unsigned taken) {
    // Occupy the candidate (bit 0) and its numbered forms (bits 1..7).
    std::vector<std::string> made;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(taken & (1u << i)))
            continue;
        const std::string p = numbered_path(candidate, i);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            made.push_back(p);
        }
    }
    // A path holding a NUL byte names some other file at the system call; refusing it is fine,
    // looping for ever on it is not (libFuzzer reports that as a time-out).
    std::string got;
    try {
        got = DownloadEngine::get_unique_path(candidate);
    } catch (const OsError&) {
        FUZZ_CHECK(candidate.find('\0') != std::string::npos);
    }
    if (got.empty() || candidate.find('\0') != std::string::npos) {
        for (const std::string& p : made)
            ::unlink(p.c_str());
        return;
    }
    // Bits 0..7 take at most eight names, so the free one is among the first nine.
    std::string expected;
    for (unsigned long n = 0; n <= 8 && expected.empty(); ++n) {
        const std::string p = numbered_path(candidate, n);
        if (!path_exists(p))
            expected = p;
    }
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(!path_exists(got));
    FUZZ_CHECK(last_component(got).size() <= kMaxNameBytes);
    if (last_component(candidate).size() <= kMaxNameBytes - 8)
        FUZZ_CHECK(path_extension(got) == path_extension(candidate));

    for (const std::string& p : made)
        ::unlink(p.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const unsigned taken = in.ConsumeIntegral<std::uint8_t>();
    const std::string url = in.ConsumeRandomLengthString(512);
    const std::string sku = in.ConsumeRemainingBytesAsString();

    const std::string name = DownloadEngine::sanitize_filename(sku);
    check_name(sku, name);
    check_url_extension(url);

    check_unique_path(join_path(fuzz::scratch_dir(), name + url_extension(url)), taken);
    return 0;
}
