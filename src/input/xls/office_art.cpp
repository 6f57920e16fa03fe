#include "input/xls/office_art.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "input/xls/biff_records.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kSpContainer = 0xF004;
constexpr std::uint16_t kBse = 0xF007;
constexpr std::uint16_t kSp = 0xF00A;
constexpr std::uint16_t kOpt = 0xF00B;
constexpr std::uint16_t kClientAnchor = 0xF010;
constexpr std::uint16_t kBlipEmf = 0xF01A;
constexpr std::uint16_t kBlipWmf = 0xF01B;
constexpr std::uint16_t kBlipPict = 0xF01C;
constexpr std::uint16_t kBlipJpeg = 0xF01D;
constexpr std::uint16_t kBlipPng = 0xF01E;
constexpr std::uint16_t kBlipDib = 0xF01F;
constexpr std::uint16_t kBlipTiff = 0xF029;
constexpr std::uint16_t kBlipCmykJpeg = 0xF02A;
constexpr std::uint16_t kPropPib = 0x0104;  // the blip index of a picture shape
constexpr std::size_t kBseFixed = 36;       // the store entry's fields before its name

struct Header {
    unsigned version = 0;
    unsigned instance = 0;
    std::uint16_t type = 0;
    std::uint64_t length = 0;
    bool container() const { return version == 0xF; }
};

// Walks the records of a run one by one: containers are entered, not skipped, so that the
// walk does not trust a container's length (writers get them wrong when a drawing is cut into
// several records). Every step moves on by at least a header.
class Walker {
  public:
    Walker(const RecordRun& run, const StreamReader& stream) : run_(run), stream_(stream) {}

    // The next record's header; false at the end of the run or where it is cut.
    bool next(Header& h) {
        char b[8];
        if (!run_.read(stream_, at_, b, sizeof b))
            return false;
        const std::string_view v(b, sizeof b);
        h.version = le16(v, 0) & 0xF;
        h.instance = le16(v, 0) >> 4;
        h.type = le16(v, 2);
        h.length = le32(v, 4);
        at_ += 8;
        body_ = at_;
        if (!h.container())
            at_ += h.length;  // past the run's end when damaged: the next call ends the walk
        return true;
    }
    // Whether the current atom's body holds `n` bytes from `off`, and the run holds them.
    bool holds(std::uint64_t off, std::uint64_t n) const {
        return off <= at_ - body_ && n <= at_ - body_ - off && at_ <= run_.size();
    }
    // Bytes of the current atom's body, from `off`; false when they are not there.
    bool body(std::uint64_t off, char* out, std::size_t n) const {
        return holds(off, n) && run_.read(stream_, body_ + off, out, n);
    }
    std::uint64_t body_at() const { return body_; }

  private:
    const RecordRun& run_;
    const StreamReader& stream_;
    std::uint64_t at_ = 0;
    std::uint64_t body_ = 0;
};

// The bytes before the encoded picture inside a blip record: one or two 16-byte ids, then a
// tag byte for bitmaps or a 34-byte metafile header.
struct BlipLayout {
    BlipKind kind;
    std::uint64_t skip;
};

BlipLayout blip_layout(const Header& h) {
    const std::uint64_t ids = (h.instance & 1) ? 32 : 16;
    switch (h.type) {
        case kBlipJpeg:
        case kBlipCmykJpeg:
            return {BlipKind::Jpeg, ids + 1};
        case kBlipPng:
            return {BlipKind::Png, ids + 1};
        case kBlipDib:
            return {BlipKind::Dib, ids + 1};
        case kBlipTiff:
            return {BlipKind::Tiff, ids + 1};
        case kBlipEmf:
        case kBlipWmf:
        case kBlipPict:
            return {BlipKind::Metafile, ids + 34};
        default:
            return {BlipKind::Missing, 0};
    }
}

}  // namespace

std::vector<Blip> index_blip_store(const RecordRun& group, const StreamReader& stream) {
    std::vector<Blip> store;
    Walker w(group, stream);
    Header h;
    while (w.next(h)) {
        if (h.type != kBse || h.container())
            continue;
        Blip& blip = store.emplace_back();
        char fixed[kBseFixed];
        if (!w.body(0, fixed, sizeof fixed))
            continue;
        // The picture's record follows the entry's name, inside the entry; an entry whose
        // picture lies elsewhere (another stream) has none here.
        const std::uint64_t name = static_cast<unsigned char>(fixed[33]);
        char b[8];
        if (!w.body(kBseFixed + name, b, sizeof b))
            continue;
        const std::string_view v(b, sizeof b);
        Header blip_header;
        blip_header.instance = le16(v, 0) >> 4u;
        blip_header.type = le16(v, 2);
        blip_header.length = le32(v, 4);
        const BlipLayout layout = blip_layout(blip_header);
        const std::uint64_t start = kBseFixed + name + 8;
        // The picture's bytes must lie inside the entry.
        if (layout.kind == BlipKind::Missing || blip_header.length < layout.skip ||
            !w.holds(start, blip_header.length))
            continue;
        blip.kind = layout.kind;
        blip.at = w.body_at() + start + layout.skip;
        blip.size = blip_header.length - layout.skip;
    }
    return store;
}

std::vector<ArtPicture> sheet_pictures(const RecordRun& drawing, const StreamReader& stream) {
    std::vector<ArtPicture> pictures;
    Walker w(drawing, stream);
    Header h;
    bool in_shape = false;
    bool child = false;  // a shape of a group
    ArtPicture shape;
    bool anchored = false;
    const auto finish = [&] {
        if (in_shape && !child && anchored && shape.blip != 0)
            pictures.push_back(shape);
        in_shape = child = anchored = false;
        shape = ArtPicture{};
    };
    while (w.next(h)) {
        if (h.type == kSpContainer && h.container()) {
            finish();
            in_shape = true;
        } else if (!in_shape || h.container()) {
            continue;
        } else if (h.type == kSp) {
            char b[8];
            if (w.body(0, b, sizeof b))
                child = (le32(std::string_view(b, sizeof b), 4) & 0x2) != 0;  // fChild
        } else if (h.type == kOpt) {
            // A table of 6-byte properties (id with flags, value), as many as the instance says;
            // the blip index is among the simple ones at the start.
            char p[6];
            for (unsigned i = 0; i < h.instance && w.body(6 * i, p, sizeof p); ++i) {
                const std::string_view v(p, sizeof p);
                if ((le16(v, 0) & 0x3FFF) == kPropPib && !(le16(v, 0) & 0x8000))
                    shape.blip = le32(v, 2);
            }
        } else if (h.type == kClientAnchor) {
            char b[18];
            if (w.body(0, b, sizeof b)) {
                const std::string_view v(b, sizeof b);
                ClientAnchor& a = shape.anchor;
                a.col1 = le16(v, 2);
                a.dx1 = le16(v, 4);
                a.row1 = le16(v, 6);
                a.dy1 = le16(v, 8);
                a.col2 = le16(v, 10);
                a.dx2 = le16(v, 12);
                a.row2 = le16(v, 14);
                a.dy2 = le16(v, 16);
                anchored = true;
            }
        }
    }
    finish();
    return pictures;
}

}  // namespace kestrova
