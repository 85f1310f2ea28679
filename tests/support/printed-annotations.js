// mutool run printed-annotations.js <in.pdf> <out.pdf>
// The document with only the annotations that a print of the document shows: form fields
// (Widget annotations) flagged Print and not Hidden, as Poppler prints a document without its
// markup. pdftoppm draws a page as a viewer shows it, link borders and notes included; drawn from
// this copy, it draws what a printer should get. Nothing else of the document changes.
var doc = new PDFDocument(scriptArgs[0]);
var count = doc.countPages();
for (var i = 0; i < count; ++i) {
    var page = doc.findPage(i);
    var annots = page.get("Annots");
    if (!annots || !annots.isArray())
        continue;
    var printed = doc.newArray();
    for (var k = 0; k < annots.length; ++k) {
        var annot = annots.get(k);
        var f = annot.get("F");
        var flags = f && f.isNumber() ? f.valueOf() : 0;
        var subtype = annot.get("Subtype");
        if (subtype && subtype.toString() == "/Widget" && (flags & 4) && !(flags & 2))
            printed.push(annot);
    }
    page.put("Annots", printed);
}
doc.save(scriptArgs[1], "");
