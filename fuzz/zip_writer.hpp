/*
 * Grows two strings side by side: each add puts a local header, the name and the data into one,
 * and the matching central directory record into the other. The finish step joins them and closes
 * the archive with the end record, so it belongs after the last add. Names are written as given,
 * with no check for duplicates.
 */
#pragma once

// A minimal writer of stored (uncompressed) zip archives, so that a fuzz target can wrap
// mutated XML parts into a package the zip layer accepts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::uint32_t crc32(std::string_view data) {
    // Built once, on the first call: each entry is a byte's remainder after eight shifts by the
    // reflected polynomial. For 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

class ZipWriter {
  public:
    void add(std::string_view name, std::string_view data) {
        // Taken before anything is appended, so it points at this entry's local header. After a
        // first entry with a 5-byte name and 10 bytes of data, the second starts at 30 + 5 + 10 =
        // 45.
        const std::uint32_t offset = static_cast<std::uint32_t>(out_.size());
        const std::uint32_t crc = crc32(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto name_len = static_cast<std::uint16_t>(name.size());

        put32(out_, 0x04034b50);
        put16(out_, 20);    // version needed
        put16(out_, 0);     // flags
        put16(out_, 0);     // stored
        put16(out_, 0);     // time
        put16(out_, 0x21);  // date: 1980-01-01
        put32(out_, crc);
        // Compressed and uncompressed size, equal because the data is stored.
        put32(out_, size);
        put32(out_, size);
        put16(out_, name_len);
        put16(out_, 0);
        out_.append(name);
        out_.append(data);

        put32(central_, 0x02014b50);
        put16(central_, 20);  // version made by
        put16(central_, 20);  // version needed
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0x21);
        put32(central_, crc);
        put32(central_, size);
        put32(central_, size);
        put16(central_, name_len);
        put16(central_, 0);  // extra
        put16(central_, 0);  // comment
        put16(central_, 0);  // disk
        put16(central_, 0);  // internal attributes
        put32(central_, 0);  // external attributes
        put32(central_, offset);
        central_.append(name);
        ++count_;
    }

    std::string finish() {
        const auto central_offset = static_cast<std::uint32_t>(out_.size());
        // Joined in a copy, so the members stay as they were.
        std::string zip = out_ + central_;
        put32(zip, 0x06054b50);
        put16(zip, 0);
        put16(zip, 0);
        // Entries on this disk, then in total: the same for a single-disk archive.
        put16(zip, count_);
        put16(zip, count_);
        put32(zip, static_cast<std::uint32_t>(central_.size()));
        put32(zip, central_offset);
        put16(zip, 0);
        return zip;
    }

  private:
    // Zip numbers are little-endian: 0x04034b50 comes out as 50 4B 03 04 on any host.
    static void put16(std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    }
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        put16(s, static_cast<std::uint16_t>(v >> 16));
    }

    std::string out_;
    std::string central_;
    std::uint16_t count_ = 0;
};

}  // namespace fuzz
