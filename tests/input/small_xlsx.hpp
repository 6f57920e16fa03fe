#pragma once

#include <string>

#include "support/temp_dir.hpp"

namespace kestrova::test {

// Writes at `path` a workbook package of one sheet whose sheetData holds `rows` (row elements),
// zipped by Python's zipfile: an independent writer. `sheet_end` follows sheetData in the sheet.
inline void write_xlsx(const TempDir& tmp, const std::string& path, const std::string& rows,
                       const std::string& sheet_end = "") {
    write_file(tmp.file("sheet.xml"),
               "<worksheet><sheetData>" + rows + "</sheetData>" + sheet_end + "</worksheet>");
    write_file(tmp.file("make.py"),
               "import zipfile,sys\n"
               "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'\n"
               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.writestr('xl/workbook.xml', '<workbook xmlns:r=\"%s\"><sheets>"
               "<sheet r:id=\"rId1\"/></sheets></workbook>' % rel)\n"
               "    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship "
               "Id=\"rId1\" Type=\"%s/worksheet\" Target=\"s.xml\"/></Relationships>' % rel)\n"
               "    z.write('sheet.xml', 'xl/s.xml')\n");
    ASSERT_EQ(run_command("cd " + tmp.str() + " && " KESTROVA_PYTHON " make.py " + path), 0);
}

inline std::string inline_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

}  // namespace kestrova::test
