#pragma once

// Feeds one hostile file to the program's readers the way a run would, and says whether it
// failed cleanly: the program's own error, nothing written, nothing left behind.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/path_ext.hpp"
#include "imaging/image_processor.hpp"
#include "input/data_parser.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {

struct Outcome {
    bool clean = false;
    std::string detail;  // the error shown to the user, or what went wrong
};

// A table must be refused with the workbook reader's error.
inline Outcome try_table(const std::string& path) {
    try {
        const auto items = DataParser::parse_file(path);
        return {false, "read " + std::to_string(items.size()) + " items"};
    } catch (const ParseError& e) {
        const std::string what = e.what();
        return {what.starts_with("Excel文件解析失败: "), what};
    } catch (const std::exception& e) {
        return {false, std::string("not the reader's error: ") + e.what()};
    }
}

inline bool whole_jpeg(const std::string& bytes) {
    return bytes.size() > 4 && bytes.starts_with("\xFF\xD8\xFF") && bytes.ends_with("\xFF\xD9");
}

// An image is converted (its extension is not kept as downloaded) and recompressed, each in a
// folder holding only a copy of it: both must fail and leave that copy as it was, alone.
// Noise in the compressed pixel data of a format without checksums (JPEG, WebP, HEIC, BMP)
// cannot be told from a picture; for a file named corrupt_* a whole JPEG written in its place
// is clean too, and so is its recompression.
inline Outcome try_image(const std::string& path, const std::string& work_dir) {
    const std::string bytes = read_file(path);
    const std::string name(last_component(path));
    const std::string copy = work_dir + "/" + name;
    write_file(copy, bytes);
    const auto unchanged = [&] {
        return names_in(work_dir) == std::set<std::string>{name} && read_file(copy) == bytes;
    };
    if (const auto written = ImageProcessor::convert_to_jpg(copy)) {
        const std::string jpg(last_component(*written));
        if (!name.starts_with("corrupt_"))
            return {false, "converted to " + jpg};
        if (names_in(work_dir) != std::set<std::string>{jpg} || !whole_jpeg(read_file(*written)))
            return {false, "converted, but not to one whole JPEG alone: " + jpg};
        if (!ImageProcessor::compress_image(*written) || !whole_jpeg(read_file(*written)) ||
            names_in(work_dir) != std::set<std::string>{jpg})
            return {false, "converted, but its recompression did not give one whole JPEG"};
        std::filesystem::remove(*written);
        return {true, "decoded (damage in pixel data that the format cannot check)"};
    }
    if (!unchanged())
        return {false, "a failed conversion changed the folder"};
    if (ImageProcessor::compress_image(copy))
        return {false, "recompressed"};
    if (!unchanged())
        return {false, "a failed recompression changed the folder"};
    std::filesystem::remove(copy);
    return {true, "refused"};
}

}  // namespace kestrova::test
