#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/config.hpp"
#include "common/diag_log.hpp"
#include "common/whole_file.hpp"
#include "imaging/flat_image.hpp"
#include "imaging/image_processor.hpp"
#include "imaging/quality_search.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using kestrova::test::names_in;
namespace fs = std::filesystem;
using vips::VImage;

namespace {

struct Rgb {
    int r, g, b;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

bool is_jpeg(const std::string& bytes) {
    return bytes.rfind("\xFF\xD8\xFF", 0) == 0;
}

// Decodes a file that must hold JPEG data (whatever its name), into memory.
VImage decode_jpeg(const std::string& path) {
    const std::string bytes = test::read_file(path);
    EXPECT_TRUE(is_jpeg(bytes)) << path;
    return VImage::new_from_buffer(bytes, "").copy_memory();
}

Rgb pixel(const VImage& img, int x, int y) {
    const std::vector<double> p = img.getpoint(x, y);
    return Rgb{static_cast<int>(p.at(0)), static_cast<int>(p.at(1)), static_cast<int>(p.at(2))};
}

bool near(const Rgb& a, const Rgb& b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// A deterministic photo-like image: smooth colour gradients under fine noise, saved as PNG so
// that the operations read exactly these pixels.
void write_photo(const std::string& path, int width, int height, double noise) {
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy.extract_band(0), y = xy.extract_band(1);
    // A braced pair would be taken for one image: name the vector.
    VImage rgb = VImage::bandjoin(
        std::vector<VImage>{x * (255.0 / width), y * (255.0 / height), (x + y) * (127.0 / width)});
    std::vector<VImage> grain;
    for (int seed : {7, 8, 9})
        grain.push_back(VImage::gaussnoise(
            width, height, VImage::option()->set("sigma", noise)->set("seed", seed)));
    rgb = (rgb + VImage::bandjoin(grain) - 128.0).cast(VIPS_FORMAT_UCHAR);
    rgb.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(path.c_str());
}

class ImagingTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        diag_log_setup();
        imaging_startup("image_processor_test");
    }

    std::string fixture_copy(const std::string& fixture, const std::string& as) {
        const std::string path = tmp.file(as);
        fs::copy_file(test::data_path("imaging/data/" + fixture), path);
        return path;
    }
};

struct Block {
    int x;  // centre of a 16x16 block in the first row of blocks
    Rgb expected;
};

struct FlattenCase {
    const char* fixture;
    std::vector<Block> blocks;
};

const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
const Rgb kBlueOnWhite{127, 127, 255};  // alpha 128 of 255

const std::vector<FlattenCase> kFlattenCases = {
    {"rgba.png", {{8, kRed}, {24, kWhite}, {40, kBlueOnWhite}, {56, {0, 0, 0}}}},
    {"la.png", {{8, {100, 100, 100}}, {24, kWhite}, {40, {127, 127, 127}}}},
    {"palette_trns.png", {{8, kRed}, {24, kWhite}, {40, kBlueOnWhite}}},
    {"grey.png", {{8, {30, 30, 30}}, {24, {200, 200, 200}}}},
    // Through the CMYK profile: no ink is white, full black ink a dark grey, cyan ink cyan.
    {"cmyk.jpg", {{8, kWhite}, {24, {40, 35, 43}}, {40, {0, 157, 228}}}},
    {"rgb16.png", {{8, kRed}, {24, {0, 128, 255}}}},
    {"rgba16.png", {{8, kRed}, {24, kWhite}, {40, kBlueOnWhite}}},
    {"grey16.png", {{8, {128, 128, 128}}}},
    {"anim.gif", {{8, kRed}, {24, kWhite}}},  // first frame; the second is blue
    {"anim.webp", {{8, kRed}, {24, kRed}}},
    {"rgb.bmp", {{8, kRed}, {24, kBlue}}},
    {"rgb.tiff", {{8, kRed}, {24, kBlue}}},
    {"lab.tiff", {{8, {60, 60, 60}}, {24, {160, 160, 160}}}},  // packed Lab, no alpha band
    {"rgb.heic", {{8, kRed}, {24, kBlue}}},
    {"rgb.avif", {{8, kRed}, {24, kBlue}}},
    {"rgba.webp", {{8, kRed}, {24, kWhite}}},
};

void expect_blocks(const std::string& path, const FlattenCase& c, const std::string& how) {
    const VImage out = decode_jpeg(path);
    const VImage src =
        VImage::new_from_file(test::data_path("imaging/data/").append(c.fixture).c_str());
    EXPECT_EQ(out.bands(), 3) << c.fixture << how;
    EXPECT_EQ(out.width(), src.width()) << c.fixture << how;
    EXPECT_EQ(out.height(), src.height()) << c.fixture << how;
    for (const Block& b : c.blocks) {
        const Rgb got = pixel(out, b.x, 8);
        EXPECT_TRUE(near(got, b.expected, 4))
            << c.fixture << how << " at x=" << b.x << ": " << got << " want " << b.expected;
    }
}

}  // namespace

TEST_F(ImagingTest, FlattensEveryKindOfImageOntoWhite) {
    for (const FlattenCase& c : kFlattenCases) {
        const std::string src = fixture_copy(c.fixture, c.fixture);
        const std::optional<std::string> jpg = ImageProcessor::convert_to_jpg(src);
        ASSERT_TRUE(jpg.has_value()) << c.fixture;
        EXPECT_FALSE(fs::exists(src)) << c.fixture;
        expect_blocks(*jpg, c, " (converted)");
        fs::remove(*jpg);

        const std::string same_name = fixture_copy(c.fixture, c.fixture);
        ASSERT_TRUE(ImageProcessor::compress_image(same_name)) << c.fixture;
        expect_blocks(same_name, c, " (compressed)");
        fs::remove(same_name);
        EXPECT_TRUE(names_in(tmp.str()).empty()) << c.fixture;
    }
}

TEST_F(ImagingTest, ConvertedNameIsTheStemWithJpgAndNeverAnExistingFile) {
    struct Case {
        const char* source;
        const char* written;
    };
    const Case cases[] = {
        {"ABC.webp", "ABC.jpg"},          {"ABC", "ABC.jpg"},
        {"A.B.tiff", "A.B.jpg"},          {".hidden", ".hidden.jpg"},
        {"[1] 货号.bmp", "[1] 货号.jpg"},
    };
    for (const Case& c : cases) {
        const std::string src = fixture_copy("rgb.tiff", c.source);
        EXPECT_EQ(ImageProcessor::convert_to_jpg(src), tmp.file(c.written)) << c.source;
        EXPECT_FALSE(fs::exists(src));
        fs::remove(tmp.file(c.written));
    }

    // Another item's image and a file of the user's already hold ABC.jpg and ABC_1.jpg.
    test::write_file(tmp.file("ABC.jpg"), "mine");
    test::write_file(tmp.file("ABC_1.jpg"), "also mine");
    const std::string src = fixture_copy("rgb.tiff", "ABC.webp");
    EXPECT_EQ(ImageProcessor::convert_to_jpg(src), tmp.file("ABC_2.jpg"));
    EXPECT_EQ(test::read_file(tmp.file("ABC.jpg")), "mine");
    EXPECT_EQ(test::read_file(tmp.file("ABC_1.jpg")), "also mine");
    EXPECT_EQ(names_in(tmp.str()), (std::set<std::string>{"ABC.jpg", "ABC_1.jpg", "ABC_2.jpg"}));

    // A run chooses the name itself: it is asked for the stem's name. Should the name it gives
    // be taken by the time the file is moved into place, it is asked again.
    std::vector<std::string> asked;
    const auto choose = [&](const std::string& wanted) {
        asked.push_back(wanted);
        return tmp.file(asked.size() == 1 ? "ABC_1.jpg" : "ABC_3.jpg");
    };
    EXPECT_EQ(ImageProcessor::convert_to_jpg(fixture_copy("rgb.tiff", "ABC.webp"),
                                             {.choose_name = choose}),
              tmp.file("ABC_3.jpg"));
    EXPECT_EQ(asked, (std::vector<std::string>{tmp.file("ABC.jpg"), tmp.file("ABC.jpg")}));
    EXPECT_EQ(test::read_file(tmp.file("ABC_1.jpg")), "also mine");
    EXPECT_TRUE(is_jpeg(test::read_file(tmp.file("ABC_3.jpg"))));
    // An image that cannot be read asks for no name.
    test::write_file(tmp.file("page.webp"), "<html></html>");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        ImageProcessor::convert_to_jpg(tmp.file("page.webp"), {.choose_name = choose}).has_value());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(ImagingTest, BadInputFailsCleanlyAndLeavesEverythingAsItWas) {
    const std::string png = test::read_file(test::data_path("imaging/data/rgba.png"));
    const std::string jpeg = test::read_file(test::data_path("imaging/data/cmyk.jpg"));
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // part of the logged error text
    };
    const Case cases[] = {
        {"page.png", "<html><body>404</body></html>", "not in a known format"},
        {"empty.gif", "", "not in a known format"},
        {"cut.png", png.substr(0, png.size() / 2), "png"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() - 40), "Premature end"},
        {"bomb.png", test::read_file(test::data_path("imaging/data/bomb.png")), "图片过大"},
        {"drawing.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)",
         "不支持的图片格式"},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.file(c.name);
        test::write_file(path, c.bytes);

        testing::internal::CaptureStderr();
        EXPECT_FALSE(ImageProcessor::convert_to_jpg(path).has_value()) << c.name;
        EXPECT_FALSE(ImageProcessor::compress_image(path)) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(test::read_file(path), c.bytes) << c.name;
        EXPECT_EQ(names_in(tmp.str()), std::set<std::string>{c.name});
        const std::string converted = std::string("] 转换失败 ") + c.name + ": ";
        const std::string compressed = std::string("] 压缩失败 ") + c.name + ": ";
        ASSERT_NE(log.find(converted), std::string::npos) << log;
        ASSERT_NE(log.find(compressed), std::string::npos) << log;
        EXPECT_NE(log.find(c.error), std::string::npos) << c.name << ": " << log;
        // One line each: the library's multi-line texts are joined.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        fs::remove(path);
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(ImageProcessor::compress_image(tmp.file("gone.png")));
    // A file beyond the per-item limit is refused before it is read (a sparse one here).
    const std::string huge = tmp.file("huge.png");
    test::write_file(huge, "");
    fs::resize_file(huge, Config::MAX_ITEM_BYTES + 1);
    EXPECT_FALSE(ImageProcessor::convert_to_jpg(huge).has_value());
    EXPECT_FALSE(ImageProcessor::compress_image(huge));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("] 压缩失败 gone.png: No such file or directory"), std::string::npos) << log;
    EXPECT_NE(log.find("] 转换失败 huge.png: 图片过大"), std::string::npos) << log;
    EXPECT_NE(log.find("] 压缩失败 huge.png: 图片过大"), std::string::npos) << log;
    EXPECT_EQ(fs::file_size(huge), Config::MAX_ITEM_BYTES + 1);
}

TEST_F(ImagingTest, AFileSwappedInForASavedImageIsNeverReadNorChanged) {
    // Someone else's image, which the output folder's other users may link to.
    fs::create_directory(tmp.file("elsewhere"));
    const std::string theirs = fixture_copy("rgba.png", "elsewhere/theirs.png");
    const std::string their_bytes = test::read_file(theirs);
    // Images the run saved, then replaced: by a link, and by another name of their file.
    const auto save = [&](const std::string& name) {
        WholeFile file(tmp.file(name));
        file.write(their_bytes.data(), their_bytes.size());
        const std::string path = file.commit(WholeFile::Flush::no);
        fs::remove(path);
        return path;
    };
    const std::string linked = save("linked.png");
    fs::create_symlink(theirs, linked);
    const std::string hard = save("hard.png");
    fs::create_hard_link(theirs, hard);

    for (const std::string& path : {linked, hard}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ImageProcessor::compress_image(path)) << path;
        EXPECT_FALSE(ImageProcessor::convert_to_jpg(path).has_value()) << path;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
    }
    EXPECT_EQ(test::read_file(theirs), their_bytes);
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(names_in(tmp.str()), (std::set<std::string>{"elsewhere", "linked.png", "hard.png"}));
}

TEST_F(ImagingTest, CompressedFilesKeepTheirNamesAndHoldJpeg) {
    // The longest name the file system allows must not stop the rewrite.
    const std::string longest = std::string(251, 'x') + ".png";
    for (const std::string& name : {std::string("rgba.png"), std::string("anim.gif"), longest}) {
        const std::string path = fixture_copy(name == longest ? "rgba.png" : name, name);
        // The permissions stay, without any special bit.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::set_gid);
        ASSERT_TRUE(ImageProcessor::compress_image(path));
        EXPECT_TRUE(is_jpeg(test::read_file(path))) << name;
        EXPECT_EQ(fs::status(path).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << name;
        EXPECT_EQ(names_in(tmp.str()), std::set<std::string>{name});  // no temp file left
        fs::remove(path);
    }
}

TEST_F(ImagingTest, FailedWriteLeavesTheSourceAndNoPartialFile) {
    // The check runs in a fresh process (the library's threads do not survive a fork), which
    // repeats the lines before it in its own temporary folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string photo = tmp.file("photo.png");
    write_photo(photo, 300, 200, 20);
    const std::string before = test::read_file(photo);
    const auto fail_part_way = [&] {
        // Writing past 4 KB fails with EFBIG, as a full disk would part-way through the file.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool compressed = ImageProcessor::compress_image(photo);
        const bool converted = ImageProcessor::convert_to_jpg(photo).has_value();
        const bool intact = test::read_file(photo) == before &&
                            names_in(tmp.str()) == std::set<std::string>{"photo.png"};
        std::error_code ec;
        fs::remove_all(tmp.path(), ec);  // exit() skips the fixture's clean-up
        std::exit(!compressed && !converted && intact ? 0 : 1);
    };
    EXPECT_EXIT(fail_part_way(), testing::ExitedWithCode(0),
                "压缩失败 photo.png: File too large(.|\n)*转换失败 photo.png: File too large");
}

TEST_F(ImagingTest, CompressionWritesTheBytesTheSearchSelects) {
    // A photo that lands in the window, and a tiny image that climbs to quality 95.
    const std::string photo = tmp.file("photo.png");
    write_photo(photo, 600, 400, 12);
    const std::string tiny = fixture_copy("rgba.png", "tiny.png");
    for (const std::string& path : {photo, tiny}) {
        const FlatImage img = open_flattened(path);
        const QualitySearchResult expected = search_quality(
            [&](int q) { return ImageProcessor::_compress_to_buffer(img, q).size(); }, 50, 80);
        ASSERT_TRUE(ImageProcessor::compress_image(path));
        EXPECT_EQ(test::read_file(path),
                  ImageProcessor::_compress_to_buffer(img, expected.quality).str());
        if (path == photo) {
            const double kb = static_cast<double>(fs::file_size(path)) / 1024;
            EXPECT_TRUE(kb >= 50 && kb <= 80) << kb;
            EXPECT_LT(expected.steps.size(), 20u);
        } else {
            EXPECT_EQ(expected.quality, 95);
        }
    }
}

TEST_F(ImagingTest, CompressionWritesTheTwentiethEncodingWhenTheSearchCircles) {
    // A window that lies between the sizes at qualities 80 and 81 is never hit; the search
    // circles and its 20th step (quality 76) is not the last quality it encoded (80).
    const std::string path = tmp.file("photo.png");
    write_photo(path, 300, 200, 20);
    const FlatImage img = open_flattened(path);
    std::vector<std::size_t> size(101);
    for (int q = 73; q <= 85; ++q)
        size[q] = ImageProcessor::_compress_to_buffer(img, q).size();
    for (int q = 74; q <= 85; ++q)
        ASSERT_GT(size[q], size[q - 1] + 1) << "sizes must grow with quality: " << q;
    const double lo = static_cast<double>(size[80] + 1) / 1024;
    const double hi = static_cast<double>(size[81] - 1) / 1024;

    ASSERT_TRUE(ImageProcessor::compress_image(path, lo, hi));
    EXPECT_EQ(test::read_file(path), ImageProcessor::_compress_to_buffer(img, 76).str());
}

TEST_F(ImagingTest, AMaximumSideScalesLargeImagesDownBeforeTheSearch) {
    // A large photo as a camera or shop back-end gives it: JPEG, which is shrunk as it loads.
    const std::string big_png = tmp.file("big.png");
    write_photo(big_png, 3000, 2000, 12);
    VImage::new_from_file(big_png.c_str()).jpegsave(tmp.file("big.jpg").c_str());
    fixture_copy("orientation6.jpg", "orientation6.jpg");
    struct Case {
        std::string file;  // in the temporary folder
        int max_side;
        int width, height;  // of the written JPEG, upright
        int orientation;    // its tag
    };
    const Case cases[] = {
        {"big.jpg", 1200, 1200, 800, 1},
        {"big.png", 1000, 1000, 667, 1},
        // Stored 32x16 and shown turned: scaled, then turned upright so the tag says nothing.
        {"orientation6.jpg", 20, 10, 20, 1},
        // Not above the limit: kept as it is, tag and all.
        {"orientation6.jpg", 32, 32, 16, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.max_side));
        const std::string path = tmp.file("out.jpg");
        fs::copy_file(tmp.file(c.file), path, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(ImageProcessor::compress_image(path, 50, 80, c.max_side));
        const VImage out = decode_jpeg(path);
        EXPECT_EQ(out.width(), c.width);
        EXPECT_EQ(out.height(), c.height);
        EXPECT_EQ(out.get_typeof("orientation") ? out.get_int("orientation") : 1, c.orientation);
        if (c.width >= 1000) {
            const double kb = static_cast<double>(fs::file_size(path)) / 1024;
            EXPECT_TRUE(kb >= 50 && kb <= 80) << kb;
        }
    }
}

TEST_F(ImagingTest, JpegKeepsOrientationAndRgbProfilesOnly) {
    // Pixels are never rotated, so the orientation tag must stay for the photo to show upright.
    const std::string photo = fixture_copy("orientation6.jpg", "side.png");
    ASSERT_TRUE(ImageProcessor::compress_image(photo));
    const VImage out = decode_jpeg(photo);
    EXPECT_EQ(out.get_int("orientation"), 6);
    EXPECT_EQ(out.width(), 32);

    // The same photo as a phone's HEIC: the decoder has already turned the pixels by the file's
    // transform box, so the JPEG must not ask viewers to turn them once more.
    const std::optional<std::string> phone =
        ImageProcessor::convert_to_jpg(fixture_copy("orientation6.heic", "phone.heic"));
    ASSERT_TRUE(phone.has_value());
    const VImage upright = decode_jpeg(*phone);
    EXPECT_EQ(upright.width(), 16);
    EXPECT_EQ(upright.height(), 32);
    EXPECT_EQ(upright.get_int("orientation"), 1);

    // CMYK pixels become sRGB; the CMYK profile must not travel with them.
    const std::optional<std::string> jpg =
        ImageProcessor::convert_to_jpg(fixture_copy("cmyk.jpg", "ink.tif"));
    ASSERT_TRUE(jpg.has_value());
    const VImage rgb = decode_jpeg(*jpg);
    if (rgb.get_typeof(VIPS_META_ICC_NAME) != 0) {
        std::size_t len = 0;
        const auto* icc = static_cast<const char*>(rgb.get_blob(VIPS_META_ICC_NAME, &len));
        ASSERT_GE(len, 20u);
        EXPECT_EQ(std::string(icc + 16, 4), "RGB ");
    }
}

TEST_F(ImagingTest, JpegKeepsEveryKindOfMetadata) {
    // A photo carrying every kind of metadata the writer keeps: orientation in the EXIF, XMP,
    // IPTC and a colour profile too large for one APP2 marker.
    const std::string source = tmp.file("source.png");
    write_photo(source, 120, 90, 10);
    VImage meta = VImage::new_from_file(source.c_str()).copy_memory();
    VipsBlob* srgb = VImage::profile_load("sRGB");
    std::size_t len = 0;
    const void* srgb_data = vips_blob_get(srgb, &len);
    std::string profile(static_cast<const char*>(srgb_data), len);
    vips_area_unref(VIPS_AREA(srgb));
    profile.resize(70'000, '\0');  // the header's size field is not checked on the way
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const std::string iptc("Photoshop 3.0\0008BIM\4\4\0\0\0\0\0\0", 26);
    vips_image_set_blob_copy(meta.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    vips_image_set_blob_copy(meta.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    vips_image_set_blob_copy(meta.get_image(), VIPS_META_IPTC_NAME, iptc.data(), iptc.size());
    meta.set(VIPS_META_ORIENTATION, 6);
    const std::string with_metadata = tmp.file("with_metadata.jpg");
    meta.jpegsave(with_metadata.c_str());

    ASSERT_TRUE(ImageProcessor::compress_image(with_metadata));
    const VImage out = decode_jpeg(with_metadata);
    EXPECT_EQ(out.get_int("orientation"), 6);
    std::size_t icc_len = 0;
    out.get_blob(VIPS_META_ICC_NAME, &icc_len);
    EXPECT_EQ(icc_len, profile.size());
    EXPECT_NE(out.get_typeof(VIPS_META_XMP_NAME), 0u);
    EXPECT_NE(out.get_typeof(VIPS_META_IPTC_NAME), 0u);
}
