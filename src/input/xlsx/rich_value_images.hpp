#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/xlsx/zip_package.hpp"

namespace kestrova {

// The image parts of pictures placed in cells as rich values: per cell value metadata index
// (`vm`, from 1), the package part of its image; empty when a step of the chain is missing or
// out of range (that item then fails alone); none when the value is of another kind. The chain: the
// vm-th record of valueMetadata in xl/metadata.xml names a metadata type and a record of it; for
// XLRICHVALUE, that record of futureMetadata gives (rvb i) a rich value of
// xl/richData/rdrichvalue.xml; the value at the position of the key "_rvRel:LocalImageIdentifier"
// in the structure that value names (rdrichvaluestructure.xml) indexes the relationships of
// richValueRel.xml. Of each part only the entries that `vms` reach are kept.
std::vector<std::optional<std::string>> read_rich_value_images(
    const ZipPackage& pkg, const std::vector<std::uint32_t>& vms);

}  // namespace kestrova
