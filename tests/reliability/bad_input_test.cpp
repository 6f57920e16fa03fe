// Hostile images and workbooks: each fails with the program's error, writes nothing and
// leaves nothing behind. The files come from make_bad_inputs.py; scripts/reliability runs the
// same cases one process each to measure the memory they cost.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bad_input_check.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

struct Inputs {
    TempDir dir;
    std::vector<std::string> images;
    std::vector<std::string> tables;
};

const Inputs& inputs() {
    static const std::unique_ptr<Inputs> made = [] {
        auto in = std::make_unique<Inputs>();
        std::string listing;
        const int rc =
            run_command(std::string(KESTROVA_PYTHON) + " " +
                            data_path("reliability/make_bad_inputs.py") + " " + in->dir.str(),
                        &listing);
        EXPECT_EQ(rc, 0) << listing;
        std::istringstream lines(listing);
        std::string kind;
        std::string name;
        while (lines >> kind >> name)
            (kind == "image" ? in->images : in->tables).push_back(name);
        return in;
    }();
    return *made;
}

}  // namespace

TEST(BadInput, ImagesOfEveryDecodedFormatFailCleanly) {
    imaging_startup(nullptr);
    ASSERT_GT(inputs().images.size(), 0u);
    for (const std::string& name : inputs().images) {
        TempDir work;
        testing::internal::CaptureStderr();
        const Outcome out = try_image(inputs().dir.file(name), work.str());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.clean) << name << ": " << out.detail << "\n" << log;
        std::printf("bad_input: %s = %s\n", name.c_str(), out.detail.c_str());
        if (out.detail != "refused")
            continue;
        // The program's own line for each failure.
        EXPECT_NE(log.find("] 转换失败 " + name + ": "), std::string::npos) << log;
        EXPECT_NE(log.find("] 压缩失败 " + name + ": "), std::string::npos) << log;
        // The BMP reader refuses giant canvases itself before our check sees them.
        if (name.starts_with("bomb_") && !name.ends_with(".bmp")) {
            EXPECT_NE(log.find("图片过大"), std::string::npos) << log;
        }
    }
}

TEST(BadInput, WorkbookBombsAreRefusedByTheReader) {
    ASSERT_GT(inputs().tables.size(), 0u);
    for (const std::string& name : inputs().tables) {
        const Outcome out = try_table(inputs().dir.file(name));
        EXPECT_TRUE(out.clean) << name << ": " << out.detail;
        std::printf("bad_input: %s = %s\n", name.c_str(), out.detail.c_str());
    }
}
