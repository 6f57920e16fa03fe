#include "input/xls/biff_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/xls/biff_records.hpp"
#include "input/xls/sheet_extras.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;

double le_double(std::string_view d, std::size_t at) {
    const std::uint64_t bits =
        static_cast<std::uint64_t>(le32(d, at)) | static_cast<std::uint64_t>(le32(d, at + 4)) << 32;
    return std::bit_cast<double>(bits);
}

double rk_value(std::uint32_t rk) {
    const double v = (rk & 2) ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                              : std::bit_cast<double>(static_cast<std::uint64_t>(rk & ~3u) << 32);
    return (rk & 1) ? v / 100 : v;
}

const char* error_text(unsigned code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        default:
            return "#N/A";
    }
}

void check_bof(Records& records) {
    std::uint16_t id = 0;
    std::string_view body;
    if (!records.next(id, body) || id != kBof || body.size() < 2)
        throw biff_damaged("缺少工作簿开头记录");
    if (le16(body, 0) != 0x0600)
        throw std::runtime_error(
            "这是Excel 95或更早版本的工作簿格式，无法读取；请在Excel中将其另存为.xlsx格式后再试");
}

struct Globals {
    std::vector<std::uint32_t> sheets;  // where each sheet's records start, in tab order
    std::size_t active = 0;
};

Globals read_globals(std::string_view stream, SharedStrings& sst) {
    Records records(stream);
    check_bof(records);
    Globals g;
    std::uint16_t id = 0;
    std::string_view body;
    while (records.next(id, body) && id != kEof) {
        if (id == kFilePass) {
            throw std::runtime_error(
                "文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
        } else if (id == kWindow1 && body.size() >= 12) {
            g.active = le16(body, 10);
        } else if (id == kBoundSheet && body.size() >= 6) {
            g.sheets.push_back(le32(body, 0));
        } else if (id == kSst && body.size() >= 8 && sst.size() == 0) {
            const std::uint32_t unique = le32(body, 4);
            Pieces p = records.continued(body.substr(8));
            // A string takes at least 3 bytes, and its UTF-8 at most twice its stored size.
            sst.reserve(std::min<std::size_t>(unique, p.bytes() / 3), 2 * p.bytes());
            for (std::uint32_t i = 0; i < unique; ++i) {
                if (p.at_end())
                    throw biff_damaged("共享字符串表不完整");
                sst.append(p.string());
                sst.commit();
            }
        }
    }
    if (g.sheets.empty())
        throw std::runtime_error("工作簿中没有工作表");
    if (g.active >= g.sheets.size())
        g.active = 0;
    return g;
}

bool is_cell(std::uint16_t id) {
    switch (id) {
        case kLabelSst:
        case kLabel:
        case kRString:
        case kNumber:
        case kRk:
        case kMulRk:
        case kBoolErr:
        case kFormula:
            return true;
        default:
            return false;
    }
}

// Reads the cells of the sheet at `start`, handing its records to `extras` as well;
// gives the number of the last row that holds a cell (from 1; 0 for none).
std::uint32_t read_cells(std::string_view stream, std::size_t start, const SharedStrings& sst,
                         SheetCells& cells, SheetExtras& extras) {
    Records records(stream, start);
    check_bof(records);
    // A cell takes a record of at least 10 bytes; what is reserved and never used costs no memory.
    const std::size_t most = std::min<std::size_t>((stream.size() - start) / 10, 1 << 22);
    cells.reserve(most, most);
    std::uint16_t id = 0;
    std::string_view body;
    int depth = 1;  // embedded charts bring their own BOF ... EOF
    bool pending_string = false;
    std::uint32_t pending_row = 0;
    std::uint32_t pending_col = 0;
    char buf[64];
    std::uint32_t last_row = 0;  // counted from 1
    while (depth > 0) {
        if (!records.next(id, body))
            throw biff_damaged("工作表数据被截断");
        if (id == kBof) {
            ++depth;
            continue;
        }
        if (id == kEof) {
            --depth;
            continue;
        }
        if (depth != 1)
            continue;
        extras.record(id, body);
        if (id == kString && pending_string) {
            pending_string = false;
            cells.add_text(pending_row, pending_col, records.continued(body).string());
            continue;
        }
        if (body.size() < 6)
            continue;
        const std::uint32_t row = le16(body, 0) + 1u;
        const std::uint32_t col = le16(body, 2);
        if (is_cell(id))
            last_row = std::max(last_row, row);
        if (id == kLabelSst && body.size() >= 10) {
            const std::uint32_t index = le32(body, 6);
            if (index >= sst.size())
                throw std::runtime_error("共享字符串索引无效: " + std::to_string(index));
            cells.add_shared(row, col, index);
        } else if ((id == kLabel || id == kRString) && body.size() >= 9) {
            cells.add_text(row, col, Pieces({body.substr(6)}).string());
        } else if (id == kNumber && body.size() >= 14) {
            cells.add_text(row, col, number_text(le_double(body, 6), buf));
        } else if (id == kRk && body.size() >= 10) {
            cells.add_text(row, col, number_text(rk_value(le32(body, 6)), buf));
        } else if (id == kMulRk) {
            for (std::size_t at = 4; at + 6 <= body.size() - 2; at += 6)
                cells.add_text(row, static_cast<std::uint32_t>(col + (at - 4) / 6),
                               number_text(rk_value(le32(body, at + 2)), buf));
        } else if (id == kBoolErr && body.size() >= 8) {
            const unsigned v = static_cast<unsigned char>(body[6]);
            cells.add_text(row, col, body[7] ? error_text(v) : (v ? "TRUE" : "FALSE"));
        } else if (id == kFormula && body.size() >= 14) {
            pending_string = false;
            if (le16(body, 12) != 0xFFFF) {
                cells.add_text(row, col, number_text(le_double(body, 6), buf));
            } else if (body[6] == 0) {  // the text follows in a STRING record
                pending_string = true;
                pending_row = row;
                pending_col = col;
            } else if (body[6] == 1) {
                cells.add_text(row, col, body[8] ? "TRUE" : "FALSE");
            } else if (body[6] == 2) {
                cells.add_text(row, col, error_text(static_cast<unsigned char>(body[8])));
            }
        }
    }
    return last_row;
}

}  // namespace

void read_biff8(const HeldStream& held, SharedStrings& shared, SheetCells& cells,
                SheetExtras& extras) {
    const std::string_view stream = held.bytes();
    const Globals g = read_globals(stream, shared);
    const auto start = static_cast<std::size_t>(
        std::min<std::uint64_t>(held.held_at(g.sheets[g.active]), stream.size() + 1));
    const std::uint32_t last_row = read_cells(stream, start, shared, cells, extras);
    extras.set_last_row(last_row);
}

}  // namespace kestrova
