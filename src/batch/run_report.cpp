/*
 * Turns a run's records into CSV text and puts it on disk as one file. append_record builds each
 * record's cells, with fixed Chinese words for the enums and append_csv_field for free text.
 * write_report gathers the records in a chunk, hands it to a WholeFile whenever it is big enough,
 * and commits only after the last piece is written.
 */
#include "batch/run_report.hpp"

#include <string_view>

#include "batch/csv_field.hpp"
#include "common/path_ext.hpp"
#include "common/whole_file.hpp"

namespace kestrova {

namespace {

std::string_view source_word(ItemSource source) {
    switch (source) {
        case ItemSource::Url:
            return "网址";
        case ItemSource::Link:
            return "超链接";
        case ItemSource::Picture:
            return "工作簿图片";
    }
    // Reached only by a value that is none of the enumerators. With no default in the switch, a
    // compiler can warn about an enumerator that has no case.
    return "网址";
}

std::string_view outcome_word(Outcome outcome) {
    switch (outcome) {
        case Outcome::saved:
            return "成功";
        case Outcome::unchanged:
            return "未变";
        case Outcome::existing:
            return "已存在";
        case Outcome::failed:
            return "失败";
        case Outcome::not_tried:
            return "未尝试";
        case Outcome::skipped:
            return "跳过";
    }
    return "失败";
}

void append_record(std::string& out, const OutcomeRecord& r) {
    // A row of 0 leaves the cell empty, but the comma still follows, so later cells keep their
    // columns.
    if (r.row > 0)
        out += std::to_string(r.row);
    out += ',';
    append_csv_field(out, r.sku);
    out += ',';
    // The fixed words hold no comma, quote or line break, so they need no quoting.
    out += source_word(r.source);
    out += ',';
    append_csv_field(out, r.source_text);
    out += ',';
    out += outcome_word(r.outcome);
    out += ',';
    append_csv_field(out, r.file);
    out += ',';
    // A size only where there is a file: an empty cell is not a file of no bytes.
    if (!r.file.empty())
        out += std::to_string(r.bytes);
    out += ',';
    append_csv_field(out, r.cause);
    out += '\n';
}

}  // namespace

void write_report(const std::string& path, const std::vector<OutcomeRecord>& records) {
    // Written as it is built: a large table's report need not exist twice in memory.
    constexpr std::size_t kChunk = 64 * 1024;
    remove_leftover_parts(folder_of(path));
    WholeFile file(path);
    // These column names must stay in the order in which append_record adds the cells.
    std::string chunk = "\xEF\xBB\xBF行号,货号,图片来源,网址或图片,结果,文件,字节数,原因\n";
    for (const OutcomeRecord& record : records) {
        append_record(chunk, record);
        if (chunk.size() >= kChunk) {
            file.write(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    // The rest below kChunk; with no records this is the header alone.
    file.write(chunk.data(), chunk.size());
    file.commit_replacing(WholeFile::Flush::yes);
}

}  // namespace kestrova
