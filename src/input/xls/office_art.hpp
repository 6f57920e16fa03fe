#pragma once

#include <cstdint>
#include <vector>

#include "input/xls/record_run.hpp"

namespace kestrova {

// The drawing layer of a binary workbook: the workbook's picture store (in its drawing group)
// and the shapes of a sheet (in the sheet's drawing records), as the Office drawing format
// nests them: records of an 8-byte header (version and instance, type, length), containers
// holding further records.

// How a stored picture is encoded.
enum class BlipKind {
    Jpeg,
    Png,
    Dib,  // a device-independent bitmap: a BMP file without its file header
    Tiff,
    Metafile,  // EMF, WMF or PICT, stored with a header of its own and often compressed
    Missing,   // the store's entry holds no picture of its own
};

// A picture of the store: where its encoded bytes lie in the drawing group's run.
struct Blip {
    BlipKind kind = BlipKind::Missing;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
};

// The picture store of a drawing group, in store order (a shape's blip index counts from 1).
// Only the records' headers are read; a store of any size costs a few words per picture.
// Damage ends the store where it lies: the entries before it stand.
std::vector<Blip> index_blip_store(const RecordRun& group, const StreamReader& stream);

// Where a shape is anchored on a sheet: a cell (row and column from 0) and an offset into it,
// for its top left and its bottom right corner. Offsets are in 1/1024 of the column's width
// and 1/256 of the row's height.
struct ClientAnchor {
    std::uint32_t col1 = 0, dx1 = 0, row1 = 0, dy1 = 0;
    std::uint32_t col2 = 0, dx2 = 0, row2 = 0, dy2 = 0;
};

// A picture shape of a sheet: its blip index (from 1) and its anchor.
struct ArtPicture {
    std::uint32_t blip = 0;
    ClientAnchor anchor;
};

// The picture shapes of a sheet's drawing, in drawing order: the shapes that show a stored
// picture and are anchored to cells (a shape inside a group is anchored by its group alone,
// and is left out). Damage ends the drawing where it lies.
std::vector<ArtPicture> sheet_pictures(const RecordRun& drawing, const StreamReader& stream);

}  // namespace kestrova
