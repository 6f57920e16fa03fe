#include "input/text/text_decode.hpp"

namespace kestrova {

std::optional<std::string> decode_to_utf8(std::string_view bytes, const char* from) {
    if (std::strcmp(from, "GBK") == 0 && !LoneEuroCheck().ok(bytes.data(), bytes.size()))
        return std::nullopt;
    std::optional<Iconv> cv;
    try {
        cv.emplace("UTF-8", from);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // an encoding iconv does not know
    }
    // Any encoding's character becomes at most four bytes of UTF-8 and takes one byte at
    // least; most take fewer, and the room grows when it runs out.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(bytes.data());
    std::size_t src_left = bytes.size();
    std::size_t done = 0;
    for (;;) {
        char* dst = out.data() + done;
        std::size_t dst_left = out.size() - done;
        const std::size_t rc = ::iconv(cv->get(), &src, &src_left, &dst, &dst_left);
        done = out.size() - dst_left;
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno != E2BIG)
            return std::nullopt;
        out.resize(out.size() * 2);
    }
    out.resize(done);
    return out;
}

}  // namespace kestrova
