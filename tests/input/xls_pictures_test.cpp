#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/data_parser.hpp"
#include "input/items_in.hpp"
#include "input/workbook_pictures.hpp"
#include "input/xls/held_stream.hpp"
#include "input/xls/office_art.hpp"
#include "input/xls/sheet_extras.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Items = std::vector<DownloadItem>;

namespace {

std::string fixture(const std::string& name) {
    return data_path("input/fixtures/" + name);
}

DownloadItem picture(std::uint32_t blip, std::string sku) {
    return DownloadItem{xls_picture_ref(blip), std::move(sku), ItemSource::Picture};
}

DownloadItem linked(std::string url, std::string sku) {
    return DownloadItem{std::move(url), std::move(sku), ItemSource::Link};
}

std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// A drawing record: version and instance, type, length, body.
std::string art(unsigned version, unsigned instance, std::uint16_t type, const std::string& body) {
    return le(version | instance << 4, 2) + le(type, 2) + le(body.size(), 4) + body;
}
std::string container(std::uint16_t type, const std::string& body) {
    return art(0xF, 0, type, body);
}

// A picture store entry holding a blip record of `type` and `instance` around `data`; `ids` and
// `skip` are what the record puts before the data.
std::string store_entry(std::uint16_t type, unsigned instance, const std::string& data) {
    const bool two_ids = instance & 1;
    const bool metafile = type >= 0xF01A && type <= 0xF01C;
    const std::string head = std::string(two_ids ? 32 : 16, 'u') +
                             (metafile ? std::string(34, 'm') : std::string(1, '\xFF'));
    const std::string blip = art(0, instance, type, head + data);
    std::string fixed(36, '\0');
    fixed[33] = 3;  // a name of 3 bytes before the blip
    return art(2, 0, 0xF007, fixed + "abc" + blip);
}

// A run of a byte string cut into pieces of `piece` bytes, as CONTINUE records cut it, each
// piece at a distance from the last in the "stream".
struct CutRun {
    std::string stream;
    RecordRun run;
    StreamReader reader() const {
        return [this](std::uint64_t at, char* out, std::size_t n) {
            std::memcpy(out, stream.data() + at, n);
        };
    }
};

CutRun cut(const std::string& bytes, std::size_t piece) {
    CutRun r;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        r.stream += "HEAD";  // a record header between the pieces
        r.run.add(r.stream.size(), std::min(piece, bytes.size() - at));
        r.stream += bytes.substr(at, piece);
    }
    return r;
}

std::string read_blip(const CutRun& r, const Blip& b) {
    std::string out(b.size, '\0');
    EXPECT_TRUE(r.run.read(r.reader(), b.at, out.data(), out.size()));
    return out;
}

}  // namespace

// The store's entries keep their places, whatever they hold; each picture's bytes are found
// where the index says, even when continuation records cut them (and the headers) anywhere.
TEST(XlsDrawing, PictureStoreIsIndexedByItsHeaders) {
    const std::string jpeg = "\xFF\xD8\xFF jpeg data";
    const std::string png = "\x89PNG\r\n\x1A\n png data";
    const std::string dib = std::string("\x28\0\0\0", 4) + "dib data";
    std::string no_blip(36, '\0');
    const std::string store =
        container(0xF001, store_entry(0xF01D, 0x46A, jpeg) + store_entry(0xF01E, 0x6E1, png) +
                              art(2, 0, 0xF007, no_blip) + store_entry(0xF01F, 0x7A8, dib) +
                              store_entry(0xF01A, 0x3D4, "emf") + store_entry(0xF01D, 0x46A, jpeg));
    std::string group = container(0xF000, art(0, 0, 0xF006, std::string(16, 'g')) + store);
    group.resize(group.size() - 3);  // the last entry is cut
    for (std::size_t piece : {group.size(), std::size_t{7}, std::size_t{1}}) {
        SCOPED_TRACE(piece);
        const CutRun r = cut(group, piece);
        const std::vector<Blip> blips = index_blip_store(r.run, r.reader());
        ASSERT_EQ(blips.size(), 6u);
        EXPECT_EQ(blips[0].kind, BlipKind::Jpeg);
        EXPECT_EQ(read_blip(r, blips[0]), jpeg);
        EXPECT_EQ(blips[1].kind, BlipKind::Png);
        EXPECT_EQ(read_blip(r, blips[1]), png);
        EXPECT_EQ(blips[2].kind, BlipKind::Missing);
        EXPECT_EQ(blips[3].kind, BlipKind::Dib);
        EXPECT_EQ(read_blip(r, blips[3]), dib);
        EXPECT_EQ(blips[4].kind, BlipKind::Metafile);
        EXPECT_EQ(blips[5].kind, BlipKind::Missing);
    }
}

// A sheet's picture shapes: a shape without a picture, one without an anchor and one inside a
// group are none; the walk does not trust the containers' lengths.
TEST(XlsDrawing, SheetPicturesAreAnchoredShapesWithABlip) {
    const auto sp = [](std::uint32_t flags) {
        return art(2, 75, 0xF00A, le(1024, 4) + le(flags, 4));
    };
    const auto opt = [](std::uint32_t blip) {
        return art(3, 2, 0xF00B, le(0x007F, 2) + le(0x00800080, 4) + le(0x4104, 2) + le(blip, 4));
    };
    const std::string anchor = art(0, 0, 0xF010,
                                   le(0, 2) + le(1, 2) + le(10, 2) + le(3, 2) + le(20, 2) +
                                       le(2, 2) + le(30, 2) + le(4, 2) + le(40, 2));
    const std::string data = art(0, 0, 0xF011, "");
    const std::string shapes =
        container(0xF004, sp(0x0A00) + opt(7) + anchor + data) +  // a picture
        container(0xF004, sp(0x0A00) + anchor + data) +           // no blip
        container(0xF004, sp(0x0A00) + opt(8) + data) +           // no anchor
        container(0xF004, sp(0x0A02) + opt(9) + anchor + data) +  // a group's child
        container(0xF004, sp(0x0A00) + opt(2) + anchor);
    // The group container's length is wrong, as it is where a drawing is cut into records.
    const std::string drawing = container(
        0xF002, art(0, 1, 0xF008, std::string(8, 'd')) + art(0xF, 0, 0xF003, "") + shapes);
    const CutRun r = cut(drawing, 5);
    const std::vector<ArtPicture> pics = sheet_pictures(r.run, r.reader());
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].blip, 7u);
    EXPECT_EQ(pics[1].blip, 2u);
    const ClientAnchor a = pics[0].anchor;
    EXPECT_EQ(
        (std::vector<std::uint32_t>{a.col1, a.dx1, a.row1, a.dy1, a.col2, a.dx2, a.row2, a.dy2}),
        (std::vector<std::uint32_t>{1, 10, 3, 20, 2, 30, 4, 40}));
}

// Pictures converted by LibreOffice from openpyxl's and XlsxWriter's workbooks: each belongs to
// the cell holding the largest part of it. A picture hanging over the row below stays with its
// own row (40-pixel pictures over 20-pixel rows), one dragged mostly into the row below goes
// there, two on one cell are two items in drawing order, a hidden row takes no room.
TEST(XlsPictures, FloatingPicturesBelongToTheCellHoldingMostOfThem) {
    EXPECT_EQ(items_in(fixture("libreoffice_pictures_openpyxl.xls")),
              (Items{picture(1, "OP-1"), picture(2, "OP-2")}));
    EXPECT_EQ(items_in(fixture("libreoffice_pictures_xlsxwriter.xls")),
              (Items{picture(1, "XP-1"), picture(2, "XP-2"), picture(3, "XP-3"), picture(4, "XP-3"),
                     picture(5, "XP-4")}));
    EXPECT_EQ(
        items_in(fixture("libreoffice_tall_pictures.xls")),
        (Items{picture(1, "TP-1"), picture(2, "TP-2"), picture(3, "TP-3"), picture(4, "TP-5")}));
}

// Cell links whose moniker is a web address; a place in the workbook, a mail address and a
// file path (LibreOffice stores "//host/path" as one) give none.
TEST(XlsPictures, CellLinksToWebAddressesGiveItems) {
    const std::string o = "https://img.example.com/o/";
    EXPECT_EQ(items_in(fixture("libreoffice_links_openpyxl.xls")),
              (Items{linked(o + "1.jpg", "OP-1"), linked(o + "5.jpg", "OP-5")}));
    EXPECT_EQ(items_in(fixture("libreoffice_links_xlsxwriter.xls")),
              (Items{linked("https://img.example.com/xl/1.jpg", "XL-1"),
                     linked("https://img.example.com/xl/4.png?size=大", "XL-4")}));
}

namespace {

std::string picture_bytes(const WorkbookPictures& pictures, const std::string& ref) {
    std::string out;
    pictures.read(ref, [&](std::string_view piece) { out += piece; });
    return out;
}

std::string read_error(const WorkbookPictures& pictures, const std::string& ref) {
    try {
        picture_bytes(pictures, ref);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

// The stored pictures come out as the workbooks' producers put them in, a picture cut by
// continuation records included.
TEST(XlsPictures, PicturesComeOutByteForByte) {
    // Opened by content, as a run opens them.
    const auto x = WorkbookPictures::open(fixture("libreoffice_pictures_xlsxwriter.xls"));
    EXPECT_EQ(picture_bytes(*x, xls_picture_ref(1)), read_file(fixture("pictures/red.png")));
    EXPECT_EQ(picture_bytes(*x, xls_picture_ref(2)), read_file(fixture("pictures/green.jpg")));
    EXPECT_EQ(picture_bytes(*x, xls_picture_ref(4)), read_file(fixture("pictures/white.png")));
    const auto tall = WorkbookPictures::open(fixture("libreoffice_tall_pictures.xls"));
    EXPECT_EQ(picture_bytes(*tall, xls_picture_ref(4)), read_file(fixture("pictures/noise.jpg")));
    for (const char* ref : {"pictures/5", "pictures/0", "pictures/x", "xl/media/image1.png"})
        EXPECT_EQ(read_error(*tall, ref), std::string("工作簿中找不到图片: ") + ref);
}

class XlsBitmap : public TempDirTest {};

// A bitmap is stored without its file header; it comes out as a BMP file that another decoder
// reads. The fixture's first picture (a PNG) is turned into a 2x2 bitmap in place.
TEST_F(XlsBitmap, BitmapsComeOutAsBmpFiles) {
    std::string file = read_file(fixture("libreoffice_pictures_openpyxl.xls"));
    const std::string red = read_file(fixture("pictures/red.png"));
    const std::size_t at = file.find(red);
    ASSERT_NE(at, std::string::npos);
    // The blip record's header, its id and its tag byte are before the data.
    ASSERT_EQ(file.substr(at - 25, 4), std::string("\x00\x6E\x1E\xF0", 4));
    file.replace(at - 25, 4, std::string("\x80\x7A\x1F\xF0", 4));
    // A 40-byte header, then two rows of two blue pixels, each row padded to 4 bytes; the rest
    // of the old data stays after it.
    std::string dib = le(40, 4) + le(2, 4) + le(2, 4) + le(1, 2) + le(24, 2) + le(0, 4) +
                      le(16, 4) + std::string(16, '\0');
    for (int row = 0; row < 2; ++row)
        dib += std::string("\xFF\x00\x00\xFF\x00\x00\x00\x00", 8);
    ASSERT_LT(dib.size(), red.size());
    file.replace(at, dib.size(), dib);
    const std::string book = tmp.file("bitmap.xls");
    write_file(book, file);

    const std::string bmp = picture_bytes(*WorkbookPictures::open(book), xls_picture_ref(1));
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.substr(14), std::string(dib) + red.substr(dib.size()));
    const std::string saved = tmp.file("p.bmp");
    write_file(saved, bmp);
    std::string out;
    EXPECT_EQ(run_command(KESTROVA_PYTHON
                              " -c \"import sys; from PIL import Image; "
                              "i = Image.open(sys.argv[1]); print(i.size, i.getpixel((1, 1)))\" " +
                              saved,
                          &out),
              0);
    EXPECT_EQ(out, "(2, 2) (0, 0, 255)\n");
}

class XlsLinkRange : public TempDirTest {};

// A link on a range reaches every cell of it that can give an item: the rows up to the last
// one holding a value, whatever the range says; a later link on a cell replaces it there.
TEST_F(XlsLinkRange, RangeLinksReachTheirCellsUpToTheLastRow) {
    std::string file = read_file(fixture("libreoffice_links_xlsxwriter.xls"));
    // The first link, on B2: the record's id, length and cell range.
    const std::string first = std::string("\xB8\x01", 2);
    std::size_t at = file.find(first + std::string("\x80\x00\x01\x00\x01\x00\x01\x00\x01\x00", 10));
    ASSERT_NE(at, std::string::npos);
    file.replace(at + 6, 6, std::string("\xFF\xFF\x01\x00\xFF\x00", 6));  // B2:IV65536
    const std::string book = tmp.file("range.xls");
    write_file(book, file);
    const std::string one = "https://img.example.com/xl/1.jpg";
    EXPECT_EQ(items_in(book), (Items{linked(one, "XL-1"), linked(one, "XL-2"), linked(one, "XL-3"),
                                     linked("https://img.example.com/xl/4.png?size=大", "XL-4")}));
}

// The table read holds the workbook stream without the drawing group, however the pieces it is
// read in cut the records; the rest is held byte for byte.
TEST(XlsHeldStream, DrawingGroupIsLeftOutWhereverPiecesEnd) {
    const WorkbookStream stream(fixture("libreoffice_tall_pictures.xls"));
    std::string whole(stream.size(), '\0');
    stream.read(0, whole.data(), whole.size());
    std::string expected;
    bool group = false;
    for (std::size_t at = 0; at + 4 <= whole.size();) {
        const std::size_t size = static_cast<unsigned char>(whole[at + 2]) |
                                 static_cast<unsigned char>(whole[at + 3]) << 8;
        const unsigned id =
            static_cast<unsigned char>(whole[at]) | static_cast<unsigned char>(whole[at + 1]) << 8;
        group = id == 0x00EB || (id == 0x003C && group);
        if (!group)
            expected += whole.substr(at, 4 + size);
        at += 4 + size;
    }
    ASSERT_LT(expected.size() + 10000, whole.size());  // the picture store is most of it
    for (std::size_t piece : {1, 3, 4, 5, 4096, 1 << 20}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(HeldStream(stream, piece).bytes(), expected);
    }
}
