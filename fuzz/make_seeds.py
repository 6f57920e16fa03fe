#!/usr/bin/python3
"""Writes the seed corpora in fuzz/corpus/<target>/ (run once; the output is committed)."""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def seeds(target, items):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in items.items():
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# FuzzedDataProvider takes numbers from the end of the input and text from the front.
seeds("fuzz_path", {
    "dotted": "photo.final.JPG\x01\x05",
    "hidden": "dir/.hidden\x00\xff\xff\xff\xff\xff\xff\xff\xff",
    "dots": "a\\b.c\\..\x01\x03",
    "trailing_dot": "x.\x01\x00",
    "unicode": "图片/商品.JPEG\x01\x02",
})

seeds("fuzz_naming", {
    "plain": "http://example.com/a/b.JPG?x=1.png\\nABC-123\x03",
    "forbidden": 'https://h/p.webp\\n  a<b>c:d"e/f\\\\g|h?i*j  \x01',
    "dotted_sku": "http://h/x\\nABC.123\x07",
    "long": "http://h/y.gif#z\\n" + "长" * 254 + " x" + "\x00",
    "controls": "http://h/z.png\\nA\u0085\u009b[1m\u202egpj\u2066.exe\u2069 \x05",
    "dots_only": "http://h/img\\n ... \x01",
})

seeds("fuzz_columns", {
    "header": "图片链接\x1fSKU\x1fname\x1ehttp://a/1.jpg\x1fA-1\x1fx\x1e https://b/2.png \x1f B2 \x1fy",
    "no_header": "ABC123\x1fhttp://x/y.jpeg\x1eDEF456\x1fhttp://x/z.gif\x1e\x1fhttp://q",
    "wide": "\x1f".join(["c%d" % i for i in range(12)] + ["url"]) + "\x1e" + "\x1f".join(
        ["v"] * 9 + ["http://a/b.jpg", "SKU-9"]),
})

csv_text = "商品编码,图片链接\r\nA001,http://example.com/a.jpg\r\n\"B,002\",\"https://e.com/b.png\"\r\n"
CSV_SEEDS = {
    "utf8": csv_text,
    "bom": "\ufeffsku,url\nX1,http://h/x.jpg\n",
    "gbk": csv_text.encode("gbk"),
    "quotes": 'url,sku\n"http://a/""q"".jpg",  "multi\nline"\n"open quote,x\n' + "ab\"cd,ef\n",
    "blank_rows": "\n\n , \nhttp://a/b.jpg,S1\r\r\n",
}
seeds("fuzz_csv", CSV_SEEDS)
seeds("fuzz_csv_parser", CSV_SEEDS)


def stored_xlsx(sheet, shared="<sst/>"):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        stamp = (1980, 1, 1, 0, 0, 0)  # fixed, so that the seed is reproducible
        z.writestr(zipfile.ZipInfo("[Content_Types].xml", stamp), "<Types/>")
        z.writestr(zipfile.ZipInfo("_rels/.rels", stamp),
                   '<Relationships><Relationship Id="rId1" Type="x/officeDocument" '
                   'Target="xl/workbook.xml"/></Relationships>')
        z.writestr(zipfile.ZipInfo("xl/workbook.xml", stamp),
                   '<workbook xmlns:r="r"><bookViews><workbookView activeTab="0"/></bookViews>'
                   '<sheets><sheet name="S" r:id="rId1"/></sheets></workbook>')
        z.writestr(zipfile.ZipInfo("xl/_rels/workbook.xml.rels", stamp),
                   '<Relationships><Relationship Id="rId1" Type="x/worksheet" '
                   'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                   'Type="x/sharedStrings" Target="/xl/sharedStrings.xml"/></Relationships>')
        z.writestr(zipfile.ZipInfo("xl/worksheets/sheet1.xml", stamp), sheet)
        z.writestr(zipfile.ZipInfo("xl/sharedStrings.xml", stamp), shared)
    return buf.getvalue()


SHEET = ('<worksheet><sheetData>'
         '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>图片</t></is></c></row>'
         '<row r="2"><c r="A2"><v>12345</v></c><c r="B2" t="str"><v>http://a/b.jpg</v></c>'
         '<c r="C2" t="b"><v>1</v></c><c r="D2" t="e"><v>#N/A</v></c><c r="E2"><v>1.5E-3</v></c></row>'
         '<row><c><v>7</v></c><c t="inlineStr"><is><r><t>https://x/</t></r><rPh><t>p</t></rPh>'
         '<r><t>y.png</t></r></is></c><c r="L3"><v>9</v></c></row>'
         '</sheetData></worksheet>')
SHARED = '<sst uniqueCount="1"><si><t>SKU</t></si></sst>'
PARTS = "\n#PART\n".join([
    SHEET, SHARED,
    '<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>',
    '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>'
    '<Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
])

fixtures = os.path.join(ROOT, "tests", "input", "fixtures")
with open(os.path.join(fixtures, "handmade.xlsx"), "rb") as f:
    handmade = f.read()
with open(os.path.join(fixtures, "legacy.xls"), "rb") as f:
    legacy_head = f.read()[:1024]
encrypted = bytearray(legacy_head)
needle = "EncryptedPackage".encode("utf-16-le")
encrypted[600:600 + len(needle)] = needle

# Parts that lead to pictures, after the four above (in fuzz_workbook's kPictureParts order): a
# sheet whose first rows name a cell picture (DISPIMG) and a rich value (vm), with a drawing.
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PIC_SHEET = ('<worksheet xmlns:r="%s"><sheetData>'
             '<row r="1"><c r="A1" t="inlineStr"><is><t>货号</t></is></c>'
             '<c r="B1" t="inlineStr"><is><t>图片</t></is></c></row>'
             '<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="str"><f>_xlfn.DISPIMG("ID_1",1)</f>'
             '<v></v></c></row>'
             '<row r="3" ht="40" customHeight="1"><c r="A3"><v>2</v></c>'
             '<c r="B3" t="e" vm="1"><v>#VALUE!</v></c></row>'
             '<row r="4"><c r="A4"><v>3</v></c></row></sheetData>'
             '<cols><col min="2" max="2" width="20"/></cols><drawing r:id="rId1"/></worksheet>' % REL)
PIC_WB_RELS = ('<Relationships><Relationship Id="rId1" Type="x/worksheet" '
               'Target="worksheets/sheet1.xml"/><Relationship Id="rId3" Type="x/cellimages" '
               'Target="cellimages.xml"/></Relationships>')


def one_rel(target):
    return ('<Relationships><Relationship Id="rId1" Type="x/image" Target="%s"/>'
            '</Relationships>' % target)


ANCHOR = ('<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff>'
          '<xdr:row>3</xdr:row><xdr:rowOff>-9525</xdr:rowOff></xdr:from><xdr:to><xdr:col>2'
          '</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row><xdr:rowOff>0</xdr:rowOff>'
          '</xdr:to><xdr:grpSp><xdr:pic><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill>'
          '</xdr:pic><xdr:pic/></xdr:grpSp></xdr:twoCellAnchor>'
          '<xdr:oneCellAnchor><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1'
          '</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="381000" cy="381000"/>'
          '<xdr:pic><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill></xdr:pic>'
          '</xdr:oneCellAnchor>')
PICTURE_PARTS = [
    PIC_SHEET, "<sst/>", "", PIC_WB_RELS,
    one_rel("../drawings/drawing1.xml"),
    '<xdr:wsDr xmlns:xdr="d" xmlns:a="a" xmlns:r="%s">%s</xdr:wsDr>' % (REL, ANCHOR),
    one_rel("../media/image1.png"),
    '<etc:cellImages xmlns:etc="e" xmlns:xdr="d" xmlns:a="a" xmlns:r="%s"><etc:cellImage>'
    '<xdr:pic><xdr:nvPicPr><xdr:cNvPr name="ID_1"/></xdr:nvPicPr><xdr:blipFill>'
    '<a:blip r:embed="rId1"/></xdr:blipFill></xdr:pic></etc:cellImage></etc:cellImages>' % REL,
    one_rel("media/image1.png"),
    '<metadata><metadataTypes><metadataType name="XLRICHVALUE"/></metadataTypes>'
    '<futureMetadata name="XLRICHVALUE"><bk><extLst><ext><xlrd:rvb xmlns:xlrd="x" i="0"/></ext>'
    '</extLst></bk></futureMetadata><valueMetadata><bk><rc t="1" v="0"/></bk></valueMetadata>'
    '</metadata>',
    '<rvData><rv s="0"><v>0</v><v>5</v></rv></rvData>',
    '<rvStructures><s t="_localImage"><k n="_rvRel:LocalImageIdentifier"/><k n="CalcOrigin"/>'
    '</s></rvStructures>',
    '<richValueRels xmlns:r="%s"><rel r:id="rId1"/></richValueRels>' % REL,
    one_rel("../media/image1.png"),
]
# A rich value opened inside a value's text once ended the program.
NESTED_RV = list(PICTURE_PARTS)
NESTED_RV[10] = '<rvData><rv s="0"><v>0<rv s="0"/>X</v></rv></rvData>'
# The workbook part falls back to the fuzzer's own when empty: fill it in.
WB = '<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>'
PICTURE_PARTS[2] = NESTED_RV[2] = WB

# First byte: bit 0 packs the XML parts into a zip, bit 1 names the file ".xls".
seeds("fuzz_workbook", {
    "raw_handmade": b"\x00" + handmade,
    "raw_stored": b"\x00" + stored_xlsx(SHEET, SHARED),
    "raw_legacy_head": b"\x02" + legacy_head,
    "raw_encrypted_head": b"\x00" + bytes(encrypted),
    "parts": b"\x01" + PARTS.encode("utf-8"),
    "parts_xls_name": b"\x03" + SHEET.encode("utf-8"),
    "parts_pictures": b"\x01" + "\n#PART\n".join(PICTURE_PARTS).encode("utf-8"),
    "regress-rich-value-inside-value": b"\x01" + "\n#PART\n".join(NESTED_RV).encode("utf-8"),
})

# Binary workbooks: cells of several producers, cell links, and floating pictures whose drawing
# group is cut by continuation records.
xls_seeds = {}
for name in ("legacy.xls", "xlwt.xls", "libreoffice_links_openpyxl.xls",
             "libreoffice_pictures_xlsxwriter.xls", "libreoffice_tall_pictures.xls"):
    with open(os.path.join(fixtures, name), "rb") as f:
        xls_seeds[name] = f.read()
seeds("fuzz_xls", xls_seeds)

# XML Spreadsheet 2003: the reader's test export, and a sheet opened inside a cell.
with open(os.path.join(ROOT, "tests", "input", "fixtures", "xml_spreadsheet.xls"), "rb") as f:
    xml2003_export = f.read()
XML2003_HEAD = ('<?xml version="1.0"?><Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet" '
                'xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">')
seeds("fuzz_xml2003", {
    "export.xml": xml2003_export,
    "sheet_in_cell.xml": XML2003_HEAD + "<Worksheet><Table><Row><Cell><Data>SKU</Data></Cell><Cell>"
    "<Worksheet><Table><Row><Cell><Data>x</Data></Cell></Row></Table></Worksheet></Cell></Row>"
    "</Table></Worksheet></Workbook>",
})

# The image decoders start from the imaging test fixtures that fit the fuzzers' input size.
images = os.path.join(ROOT, "tests", "imaging", "data")
image_seeds = {}
for name in sorted(os.listdir(images)):
    with open(os.path.join(images, name), "rb") as f:
        data = f.read()
    if len(data) <= 65536:
        image_seeds[name] = data
seeds("fuzz_image", image_seeds)
